// The dataset a read hands out: element values by keyword, converted for display or as numbers.

#include <korvat/utils/radmoor/dcmtk_support.h>
#include <korvat/utils/radmoor/element_scan.h>
#include <korvat/utils/radmoor/radmoor.h>

#include <dcmtk/config/osconfig.h>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcspchrs.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace korvat::utils::radmoor {

namespace {

// One value through the element's typed getter (getUint16, getSint32, ...).
template <class T>
std::optional<std::int64_t> typed_value(DcmElement& element, OFCondition (DcmElement::*getter)(T&, unsigned long),
                                        unsigned long position)
{
    T v = 0;
    if ((element.*getter)(v, position).good())
        return v;
    return std::nullopt;
}

} // namespace

namespace detail {

// tag_of calls this before it searches, so a missing dictionary is reported as such and not as an
// unknown keyword.
void require_dictionary()
{
    if (!dcmDataDict.isDictionaryLoaded())
        throw DicomError("The DICOM data dictionary is not loaded (see DCMDICTPATH)");
}

// The dictionary finds a keyword by comparing it with every entry's name, which costs far more than reading a
// header; each keyword is therefore looked up once per process and kept.
DcmTagKey tag_of(std::string_view keyword)
{
    static std::mutex mutex;
    static std::map<std::string, DcmTagKey, std::less<>> known;
    {
        // The lock is not held during the slow search. Two threads may then look up the same new
        // keyword, but both find the same tag and emplace keeps the first entry. A keyword that is
        // not found is not remembered and throws again next time.
        const std::lock_guard lock(mutex);
        if (const auto found = known.find(keyword); found != known.end())
            return found->second;
    }
    require_dictionary();
    DcmTag tag;
    const std::string name(keyword);
    if (DcmTag::findTagFromName(name.c_str(), tag).bad())
        throw DicomError("Unknown DICOM keyword: " + name);
    const std::lock_guard lock(mutex);
    known.emplace(name, tag);
    return tag;
}

std::string condition_text(const OFCondition& condition)
{
    return condition.text() ? condition.text() : "unknown error";
}

// The dataset stays owned by the file inside ds, so the reference must not outlive ds.
DcmDataset& dataset_of(const Dataset& ds)
{
    DcmDataset* dataset = ds.file_format().getDataset();
    if (!dataset)
        throw DicomError("The file holds no dataset");
    return *dataset;
}

// Gives nothing, rather than throwing, when the position holds no whole number; real_at and the
// public getters build on that.
std::optional<std::int64_t> integer_at(DcmElement& element, unsigned long position)
{
    switch (element.ident()) {
    case EVR_US:
        return typed_value<Uint16>(element, &DcmElement::getUint16, position);
    case EVR_SS:
        return typed_value<Sint16>(element, &DcmElement::getSint16, position);
    case EVR_UL:
        return typed_value<Uint32>(element, &DcmElement::getUint32, position);
    case EVR_IS:
    case EVR_SL:
        return typed_value<Sint32>(element, &DcmElement::getSint32, position);
    default:
        break;
    }
    // Other VRs: a text value that reads fully as a whole number (e.g. Rows written as LO).
    OFString text;
    if (element.getOFString(text, position, OFTrue).good()) {
        const std::string s(text.c_str());
        std::size_t used = 0;
        try {
            // stoll stops at the first character it cannot use, so the count of characters used
            // must match the whole text: "512" gives 512, while "12.5" uses two of four characters
            // and gives nothing. Empty or too large text throws and also ends as nothing.
            const long long v = std::stoll(s, &used);
            if (used == s.size())
                return v;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

} // namespace detail

namespace {

using detail::dataset_of;
using detail::integer_at;
using detail::tag_of;

// Looks at the top level only, not inside sequence items. A null result means the element was not
// found; an unknown keyword throws from tag_of instead. The element stays owned by the dataset.
DcmElement* element_of(const Dataset& ds, std::string_view keyword)
{
    DcmElement* element = nullptr;
    if (dataset_of(ds).findAndGetElement(tag_of(keyword), element, OFFalse).bad())
        return nullptr;
    return element;
}

// DS and IS are stored as text too but are left out, because value() hands them out as numbers.
bool is_text_vr(DcmEVR vr)
{
    switch (vr) {
    case EVR_AE:
    case EVR_AS:
    case EVR_CS:
    case EVR_DA:
    case EVR_DT:
    case EVR_LO:
    case EVR_LT:
    case EVR_PN:
    case EVR_SH:
    case EVR_ST:
    case EVR_TM:
    case EVR_UC:
    case EVR_UI:
    case EVR_UR:
    case EVR_UT:
        return true;
    default:
        return false;
    }
}

std::optional<double> real_at(DcmElement& element, unsigned long position)
{
    switch (element.ident()) {
    case EVR_DS:
    case EVR_FL:
    case EVR_FD: {
        Float64 v = 0;
        if (element.getFloat64(v, position).good())
            return v;
        return std::nullopt;
    }
    default:
        // The remaining VRs go through the whole-number path, so a US of 512 gives 512.0.
        if (const auto i = integer_at(element, position))
            return static_cast<double>(*i);
        return std::nullopt;
    }
}

// A raw read of an element's stored bytes, bounded so that a display value never balloons.
Bytes raw_bytes(DcmElement& element)
{
    constexpr Uint32 MAX_DISPLAY_BYTES = 1 << 16;
    // A longer element is cut to its first 65536 bytes, and the result does not show that it was
    // cut.
    const Uint32 length = std::min(element.getLength(), MAX_DISPLAY_BYTES);
    Bytes out(length);
    if (length > 0 && element.getPartialValue(out.data(), 0, length).bad())
        throw DicomError("Cannot read element value");
    return out;
}

} // namespace

Dataset::Dataset(std::unique_ptr<DcmFileFormat> file, std::shared_ptr<const detail::StoredPixels> stored)
    : _file(std::move(file))
    , _stored(std::move(stored))
{
    // Checks the member, since the parameter is empty after the move. Later methods use _file
    // without asking again, whereas stored may be null.
    if (!_file)
        throw DicomError("No DICOM file");
}

// Defined here, where DcmFileFormat is a complete type, as a unique_ptr needs in order to delete
// it.
Dataset::~Dataset() = default;

bool Dataset::has(std::string_view keyword) const
{
    // True for an element that is present but empty, for which value() gives nothing.
    return dataset_of(*this).tagExists(tag_of(keyword), OFFalse);
}

std::optional<std::string> Dataset::string(std::string_view keyword) const
{
    DcmElement* element = element_of(*this, keyword);
    if (!element)
        return std::nullopt;
    OFString text;
    // An empty element skips the read and gives "", which keeps it apart from an absent one.
    // Several values come back as one text with backslashes between them, without the character
    // set conversion that text_value does.
    if (element->getLength() > 0 && element->getOFStringArray(text).bad())
        throw DicomError("Cannot read " + std::string(keyword));
    return std::string(text.c_str(), text.length());
}

// Positions count from 0. Both an absent element and a position without a number throw, so a
// caller never has to tell a default from a real value.
double Dataset::real(std::string_view keyword, unsigned long position) const
{
    DcmElement* element = element_of(*this, keyword);
    if (!element)
        throw DicomError(std::string(keyword) + " is absent");
    if (const auto v = real_at(*element, position))
        return *v;
    throw DicomError(std::string(keyword) + " has no number at position " + std::to_string(position));
}

std::int64_t Dataset::integer(std::string_view keyword, unsigned long position) const
{
    DcmElement* element = element_of(*this, keyword);
    if (!element)
        throw DicomError(std::string(keyword) + " is absent");
    if (const auto v = integer_at(*element, position))
        return *v;
    throw DicomError(std::string(keyword) + " has no whole number at position " + std::to_string(position));
}

std::optional<ElementValue> Dataset::value(std::string_view keyword) const
{
    try {
        DcmElement* element = element_of(*this, keyword);
        // Absent and empty elements are treated alike here, unlike in string().
        if (!element || element->getLength() == 0)
            return std::nullopt;
        const DcmEVR vr = element->ident();
        const unsigned long count = element->getVM();
        if (is_text_vr(vr))
            return text_value(*element);
        // Every value of the element, or no value when one of them cannot be read.
        const auto all = [&](auto read) -> std::optional<ElementValue> {
            // The element type follows the reader's optional: double for real_at, std::int64_t for
            // integer_at.
            std::vector<typename decltype(read(*element, 0UL))::value_type> values;
            for (unsigned long i = 0; i < count; ++i) {
                const auto v = read(*element, i);
                if (!v)
                    return std::nullopt;
                values.push_back(*v);
            }
            return values;
        };
        // A DS of "0.5\0.25" gives the doubles 0.5 and 0.25, and an IS of "3" gives the integer 3.
        // A sequence has no plain value, and what no case names is shown as raw bytes.
        switch (vr) {
        case EVR_DS:
        case EVR_FL:
        case EVR_FD:
            return all(real_at);
        case EVR_IS:
        case EVR_US:
        case EVR_SS:
        case EVR_UL:
        case EVR_SL:
            return all(integer_at);
        case EVR_SQ:
            return std::nullopt;
        default:
            return raw_bytes(*element);
        }
    } catch (const std::exception&) {
        // A failed lookup or conversion that throws a std::exception looks the same to the caller
        // as an absent value.
        return std::nullopt;
    }
}

// Reads the stored text, converts it to UTF-8 where the dataset names another character set, then
// splits and trims the values. The order matters: in UTF-8 a backslash byte is never part of
// another character, so the split cannot cut one.
ElementValue Dataset::text_value(DcmElement& element) const
{
    OFString raw;
    if (element.getOFStringArray(raw, OFFalse).bad())
        throw DicomError("Cannot read element value");
    std::string text(raw.c_str(), raw.length());
    const DcmEVR vr = element.ident();
    // The character set is settled by the first text read, and _charset and _converter keep the
    // outcome for later calls.
    if (_charset == Charset::Unknown) {
        OFString names;
        // The result is not checked, because an absent element leaves names empty, which is a case
        // of its own below.
        dataset_of(*this).findAndGetOFStringArray(DCM_SpecificCharacterSet, names);
        std::string trimmed(names.c_str());
        while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\\'))
            trimmed.pop_back();
        // No named set means the default repertoire, which is ASCII and so already valid UTF-8.
        // "ISO_IR 192" is UTF-8 itself, so neither needs a converter.
        if (trimmed.empty() || trimmed == "ISO_IR 192") {
            _charset = Charset::Utf8;
        } else {
            _converter = std::make_unique<DcmSpecificCharacterSet>();
            _charset = _converter->selectCharacterSet(names).good() ? Charset::Convert : Charset::Failed;
        }
    }
    // Text that cannot be converted comes back as its stored bytes, so a caller must expect Bytes
    // even for a text VR.
    if (_charset == Charset::Failed)
        return Bytes(text.begin(), text.end());
    if (_charset == Charset::Convert) {
        // Person names switch character sets per component, so their delimiters reset the conversion.
        OFString converted;
        if (_converter->convertString(raw, converted, vr == EVR_PN ? "\\^=" : "\\").bad())
            return Bytes(text.begin(), text.end());
        text.assign(converted.c_str(), converted.length());
    }
    // Texts of one value may hold a backslash; the others list their values separated by one.
    std::vector<std::string> values;
    if (vr == EVR_LT || vr == EVR_ST || vr == EVR_UT || vr == EVR_UR) {
        values.push_back(text);
    } else {
        std::size_t start = 0;
        // Empty values are kept, so positions hold: "A\\B" gives "A", "" and "B". The part after
        // the last backslash is added once the loop ends.
        for (std::size_t end; (end = text.find('\\', start)) != std::string::npos; start = end + 1)
            values.push_back(text.substr(start, end - start));
        values.push_back(text.substr(start));
    }
    for (std::string& v : values) {
        const bool keep_leading = vr == EVR_LT || vr == EVR_ST || vr == EVR_UT;
        // Padding at the end is a space or, for UI, a NUL. Leading spaces may be layout in LT, ST
        // and UT, so " AB " becomes " AB" there and "AB" elsewhere.
        while (!v.empty() && (v.back() == ' ' || v.back() == '\0'))
            v.pop_back();
        if (!keep_leading)
            v.erase(0, v.find_first_not_of(' '));
    }
    return values;
}

std::optional<std::string> Dataset::transfer_syntax_uid() const
{
    DcmMetaInfo* meta = _file->getMetaInfo();
    OFString uid;
    // Comes from the file's meta header, so a file without one gives nothing, while
    // is_little_endian asks the dataset how it was read.
    if (!meta || meta->card() == 0 || meta->findAndGetOFString(DCM_TransferSyntaxUID, uid).bad())
        return std::nullopt;
    return std::string(uid.c_str());
}

bool Dataset::is_little_endian() const
{
    // Any byte order other than big endian, an unknown one included, counts as little.
    return DcmXfer(dataset_of(*this).getOriginalXfer()).getByteOrder() != EBO_BigEndian;
}

bool Dataset::has_pixel_data() const
{
    // For deflated files the stored scan can answer yes by itself, without a look at the dataset.
    // Any other encoding, or a different pixel element, is left to the dataset's own tag.
    if (_stored && _stored->scan.encoding == detail::Encoding::DeflatedExplicitLittle && _stored->scan.pixels &&
        _stored->scan.pixels->element == 0x0010)
        return true;
    return dataset_of(*this).tagExists(DCM_PixelData, OFFalse);
}

} // namespace korvat::utils::radmoor
