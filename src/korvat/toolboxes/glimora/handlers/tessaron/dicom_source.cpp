/*
 * Opens a DICOM file as a stack of slices. The constructor reads the header, gathers the files of
 * the same folder that carry the same series UID and, with fewer than two of them, falls back to
 * decoding the file alone. Whichever of the file list, the decoded frames or the JPEG 2000
 * codestreams it fills decides the mode, and with none filled the pixels are unavailable. Slice
 * requests then follow that mode, while the properties text comes from the opened file's header,
 * kept in every mode.
 */
#include "dicom_source.h"

#include "fmt.h"

#include <korvat/utils/native_path.h>

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <system_error>

namespace korvat::toolboxes::glimora::handlers::tessaron {

namespace radmoor = utils::radmoor;
namespace fs = std::filesystem;
using radmoor::NdArray;

namespace {

bool is_candidate_name(const std::string& name)
{
    // Only A to Z are lowered, so the result does not depend on the locale and other UTF-8 bytes
    // stay as they are: "IM1.DCM" passes.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    const auto ends_with = [&](std::string_view suffix) { return lower.ends_with(suffix); };
    return ends_with(".dcm") || ends_with(".dicom");
}

// Sort keys in a strict weak order: a z that is not a number sorts after every other z.
bool key_less(const std::pair<double, std::int64_t>& a, const std::pair<double, std::int64_t>& b)
{
    const bool a_nan = std::isnan(a.first), b_nan = std::isnan(b.first);
    // Comparisons with NaN are all false, which would make it equal to every z and break the order
    // that the sort relies on. Exactly one NaN here means that the other key goes first.
    if (a_nan != b_nan)
        return b_nan;
    if (!a_nan && a.first != b.first)
        return a.first < b.first;
    // Reached with equal z or two NaNs: (5.0, 2) goes before (5.0, 10).
    return a.second < b.second;
}

// Turns an element into what _fmt can write: bytes stay one block, a single value stands without a
// list (512 rather than a list holding 512), and several values become a list in their order.
FmtValue as_fmt_value(const radmoor::ElementValue& value)
{
    return std::visit(
        [](const auto& held) -> FmtValue {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, radmoor::Bytes>) {
                return QByteArray(reinterpret_cast<const char*>(held.data()), static_cast<qsizetype>(held.size()));
            } else {
                const auto one = [](const auto& element) -> FmtValue {
                    if constexpr (std::is_same_v<std::decay_t<decltype(element)>, std::string>)
                        return QString::fromStdString(element);
                    else
                        return element;
                };
                if (held.size() == 1)
                    return one(held.front());
                FmtList list;
                for (const auto& element : held)
                    list.push_back(one(element));
                return list;
            }
        },
        value);
}

// Decides which elements get no line in the properties. A number is never empty, so a rescale
// intercept of 0 is still listed.
bool is_empty_value(const FmtValue& value)
{
    const auto* text = std::get_if<QString>(&value.value);
    return std::holds_alternative<std::monostate>(value.value) || (text && text->isEmpty());
}

} // namespace

std::pair<double, std::int64_t> _dicom_sort_key(const radmoor::Dataset& ds)
{
    double z = 0.0;
    const std::optional<std::string> position = ds.string("ImagePositionPatient");
    // Without this check an absent position would be asked for its third value. A position that is
    // present but malformed throws from here on purpose, unlike a bad instance number, which
    // counts as 0.
    if (position && !position->empty())
        z = ds.real("ImagePositionPatient", 2);
    std::int64_t instance = 0;
    try {
        instance = ds.integer("InstanceNumber");
    } catch (const std::exception&) {
        instance = 0;
    }
    return {z, instance};
}

DicomSource::DicomSource(const QString& file_path)
{
    _file_path = file_path;
    const fs::path path = utils::filesystem_path(file_path);
    std::shared_ptr<radmoor::Dataset> header = radmoor::read_header(path);
    const std::optional<std::string> series_uid = header->string("SeriesInstanceUID");
    const fs::path folder = fs::absolute(path).parent_path();
    // Kept before any pixels are read, so the properties can list the header even when decoding
    // fails. In a series it stays the header of the opened file, whichever slice that becomes.
    _ds = header;

    if (series_uid && !series_uid->empty()) {
        // A folder that cannot be listed (or read to its end) leaves the file alone: it is still readable.
        std::vector<std::string> names;
        // With an error code, a failed open or step ends the loop instead of throwing. The names
        // read so far are then dropped, since a partial listing could give a series with slices
        // missing.
        std::error_code listing;
        for (fs::directory_iterator entry(folder, listing); !listing && entry != fs::directory_iterator();
             entry.increment(listing))
            names.push_back(entry->path().filename().native());
        if (listing)
            names.clear();
        // Directory order is arbitrary. Sorting the names first fixes the order of members whose
        // keys are equal, because the later sort is stable.
        std::sort(names.begin(), names.end()); // byte order of UTF-8 names is code-point order

        struct Member {
            fs::path path;
            std::pair<double, std::int64_t> key;
            std::exception_ptr key_error; // raised only when the members form a series
        };
        std::vector<Member> members;
        for (const std::string& file_name : names) {
            if (!is_candidate_name(file_name))
                continue;
            const fs::path candidate = folder / file_name;
            std::error_code error;
            if (!fs::is_regular_file(candidate, error))
                continue;
            Member member{candidate, {}, nullptr};
            try {
                const std::shared_ptr<radmoor::Dataset> ds = radmoor::read_header(candidate);
                // A file without a series UID compares unequal as well, so it is skipped.
                if (ds->string("SeriesInstanceUID") != series_uid)
                    continue;
                // A try of its own keeps a bad position apart from an unreadable file: the outer
                // handler would silently drop the slice, whereas this error is stored with the
                // member.
                try {
                    member.key = _dicom_sort_key(*ds);
                } catch (const std::exception&) {
                    member.key_error = std::current_exception();
                }
            } catch (const std::exception&) {
                continue; // not a member: unreadable, or not DICOM at all
            }
            members.push_back(std::move(member));
        }
        // A single match is usually the opened file itself, which is then opened alone, and a key
        // error stored for it no longer matters.
        if (members.size() >= 2) {
            // Must come before the sort, as a member with an error still has the default key (0.0,
            // 0). The first error in name order is the one thrown.
            for (const Member& member : members) {
                if (member.key_error)
                    std::rethrow_exception(member.key_error);
            }
            // Two files without position and instance number both have the key (0.0, 0) and stay
            // in name order.
            std::stable_sort(members.begin(), members.end(),
                             [](const Member& a, const Member& b) { return key_less(a.key, b.key); });
            for (Member& member : members)
                _files.push_back(std::move(member.path));
            n_slices = static_cast<std::int64_t>(_files.size());
            name = QStringLiteral("DICOM series · %1 slices").arg(n_slices);
            return;
        }
    }
    open_single_file();
}

DicomSource::~DicomSource() = default;

// Leaves one slice, so that a view has something to ask for and get_slice can answer with the
// stored reason.
void DicomSource::set_unavailable(const std::string& error)
{
    _decode_error = error;
    _frames.reset();
    n_slices = 1;
    name = QStringLiteral("DICOM · pixels unavailable");
}

void DicomSource::open_single_file()
{
    const fs::path path = utils::filesystem_path(_file_path);
    std::shared_ptr<radmoor::Dataset> whole;
    try {
        whole = radmoor::read_dataset(path);
    } catch (const std::exception& error) {
        set_unavailable(error.what());
        return;
    }
    NdArray pixels;
    try {
        pixels = radmoor::decode_pixel_array(*whole);
    } catch (const std::exception& error) {
        // Decoding everything failed, but JPEG 2000 codestreams can be kept as they are and
        // decoded one by one in get_slice. The frames stay empty, which is what selects that mode.
        std::optional<radmoor::FrameList> frames;
        if (radmoor::is_jpeg2000(*whole))
            frames = radmoor::extract_j2k_frames(*whole);
        if (frames) {
            _expected_shape = radmoor::rows_cols(*whole);
            n_slices = static_cast<std::int64_t>(frames->size());
            _j2k_frames = std::move(frames);
            name = QStringLiteral("DICOM · %1 frames").arg(n_slices);
        } else {
            set_unavailable(error.what());
        }
        return;
    }
    // A stack has one axis more than a single image, whose samples (if several) come last.
    std::int64_t samples = 1;
    try {
        samples = whole->integer("SamplesPerPixel");
    } catch (const std::exception&) {
        samples = 1;
    }
    // With 3 samples an image is (rows, columns, 3), so (20, 512, 512, 3) has one axis more and
    // gives 20 slices. With 1 sample, (20, 512, 512) does.
    const int single_axes = samples > 1 ? 3 : 2;
    if (pixels.ndim() > single_axes) {
        n_slices = pixels.shape(0);
        name = QStringLiteral("DICOM · %1 frames").arg(n_slices);
        _frames = std::move(pixels);
    } else {
        // A single image of (512, 512) becomes (1, 512, 512), so get_slice indexes the first axis
        // in both cases.
        _frames = pixels.with_leading_axis();
        n_slices = 1;
        name = QStringLiteral("DICOM");
    }
}

DicomSource::Mode DicomSource::mode() const
{
    if (!_files.empty())
        return Mode::Series;
    if (_j2k_frames)
        return Mode::Jpeg2000;
    return _frames ? Mode::Frames : Mode::Unavailable;
}

NdArray DicomSource::get_slice(std::int64_t index)
{
    // With 20 slices, 25 becomes 19 and -1 becomes 0. Series mode checks the raw index instead and
    // throws.
    const std::int64_t last = std::clamp<std::int64_t>(index, 0, n_slices - 1);
    switch (mode()) {
    case Mode::Series: {
        if (index < 0 || index >= static_cast<std::int64_t>(_files.size()))
            throw std::out_of_range("list index out of range");
        const fs::path& member = _files[static_cast<std::size_t>(index)];
        NdArray slice = radmoor::read_series_slice(member, index);
        // A member that is itself a multi-frame file holds one image of the series: its first frame.
        bool stack = slice.ndim() == 4;
        // Three axes can mean (frames, rows, columns) or (rows, columns, samples); the member's
        // own header settles it.
        if (slice.ndim() == 3) {
            try {
                stack = radmoor::read_header(member)->integer("SamplesPerPixel") == 1;
            } catch (const std::exception&) {
                // Without a usable sample count the last axis decides: (512, 512, 3) is taken as
                // one colour image, (30, 512, 512) as a stack.
                stack = !(slice.shape(2) == 3 || slice.shape(2) == 4);
            }
        }
        return stack ? slice.index(0).contiguous() : slice;
    }
    case Mode::Jpeg2000:
        return radmoor::decode_j2k_frame((*_j2k_frames)[static_cast<std::size_t>(last)], _expected_shape);
    case Mode::Unavailable:
        throw std::invalid_argument(_decode_error.empty() ? "DICOM pixel data is not available" : _decode_error);
    case Mode::Frames:
        break;
    }
    return _frames->index(last);
}

QString DicomSource::properties()
{
    QStringList lines{VolumeSource::properties()};
    if (_ds) {
        lines << QString() << QStringLiteral("DICOM information:");
        for (const auto& [keyword, label] : DICOM_INFO_TAGS) {
            // Each element has its own try, so one that cannot be read loses its line and the rest
            // are still listed.
            try {
                const std::optional<radmoor::ElementValue> value = _ds->value(keyword);
                if (!value)
                    continue;
                const FmtValue written = as_fmt_value(*value);
                if (!is_empty_value(written))
                    lines << QStringLiteral("  ") + QString::fromLatin1(label) + QStringLiteral(": ") + _fmt(written);
            } catch (const std::exception&) {
                // an unreadable element gives no line
            }
        }
        try {
            if (const std::optional<std::string> uid = _ds->transfer_syntax_uid()) {
                lines << QStringLiteral("  Transfer syntax: ") +
                        QString::fromStdString(radmoor::transfer_syntax_name(*uid)) + QStringLiteral(" (") +
                        QString::fromStdString(*uid) + QStringLiteral(")");
            }
        } catch (const std::exception&) {
            // no transfer syntax line
        }
    }
    if (!_decode_error.empty())
        lines << QString() << QStringLiteral("Pixel data note: ") + QString::fromStdString(_decode_error);
    return lines.join(QLatin1Char('\n'));
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron
