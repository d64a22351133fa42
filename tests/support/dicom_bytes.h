#pragma once
// DICOM files written byte by byte, for tests about files the DICOM libraries would not write: sequences nested
// thousands deep, broken element structure. Header only; no library needed.

#include <cstdint>
#include <string>

namespace korvat::test {

inline constexpr const char* EXPLICIT_LE = "1.2.840.10008.1.2.1";
inline constexpr const char* IMPLICIT_LE = "1.2.840.10008.1.2";
inline constexpr const char* EXPLICIT_BE = "1.2.840.10008.1.2.2";
inline constexpr const char* DEFLATED = "1.2.840.10008.1.2.1.99";

/// Element bytes in one encoding.
struct Encoder {
    bool little = true;
    bool explicit_vr = true;

    std::string u16(unsigned v) const
    {
        const char a = static_cast<char>(v & 0xFF), b = static_cast<char>(v >> 8 & 0xFF);
        return little ? std::string{a, b} : std::string{b, a};
    }
    std::string u32(std::uint32_t v) const
    {
        return little ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF);
    }
    std::string tag(unsigned group, unsigned element) const { return u16(group) + u16(element); }
    /// An element with a defined length; `vr` is written only in explicit VR.
    std::string element(unsigned group, unsigned element, const std::string& vr, std::string value) const
    {
        if (value.size() % 2)
            value.push_back(vr == "UI" ? '\0' : ' ');
        std::string out = tag(group, element);
        if (!explicit_vr)
            return out + u32(static_cast<std::uint32_t>(value.size())) + value;
        const bool long_length = vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT";
        out += vr;
        out += long_length ? u16(0) + u32(static_cast<std::uint32_t>(value.size()))
                           : u16(static_cast<unsigned>(value.size()));
        return out + value;
    }
    /// The header of a sequence element of undefined (or the given) length.
    std::string sequence(const std::string& vr, std::uint32_t length = 0xFFFFFFFF) const
    {
        // ContentSequence, a sequence in the data dictionary (which implicit VR relies on).
        std::string out = tag(0x0040, 0xA730);
        if (explicit_vr)
            out += vr + u16(0);
        return out + u32(length);
    }
    std::string item(std::uint32_t length = 0xFFFFFFFF) const { return tag(0xFFFE, 0xE000) + u32(length); }
    std::string item_end() const { return tag(0xFFFE, 0xE00D) + u32(0); }
    std::string sequence_end() const { return tag(0xFFFE, 0xE0DD) + u32(0); }
};

/// `levels` sequences, each in the one item of the sequence around it.
inline std::string nested(const Encoder& e, int levels, bool defined_lengths = false, const std::string& vr = "SQ")
{
    if (defined_lengths) {
        std::string inner = e.element(0x0008, 0x0104, "LO", "innermost");
        for (int i = 0; i < levels; ++i) {
            const std::string item = e.item(static_cast<std::uint32_t>(inner.size())) + inner;
            inner = e.sequence(vr, static_cast<std::uint32_t>(item.size())) + item;
        }
        return inner;
    }
    // UN sequences of undefined length hold implicit little-endian items.
    const Encoder inside = vr == "UN" ? Encoder{true, false} : e;
    std::string out = e.sequence(vr) + inside.item();
    for (int i = 1; i < levels; ++i)
        out += inside.sequence("SQ") + inside.item();
    for (int i = 0; i < levels; ++i)
        out += inside.item_end() + inside.sequence_end();
    return out;
}

inline std::string preamble()
{
    return std::string(128, '\0') + "DICM";
}

/// The file meta information declaring `syntax`, with `more` elements at its end (which its group length
/// covers), in explicit VR little endian unless `e` says otherwise.
inline std::string meta(const std::string& syntax, const std::string& more = {}, const Encoder& e = {})
{
    const std::string body = e.element(0x0002, 0x0001, "OB", std::string("\0\1", 2)) +
        e.element(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7") + e.element(0x0002, 0x0003, "UI", "1.2.3.4") +
        e.element(0x0002, 0x0010, "UI", syntax) + more;
    return e.element(0x0002, 0x0000, "UL", e.u32(static_cast<std::uint32_t>(body.size()))) + body;
}

/// A few header elements and a small native image, in the encoding `e`.
inline std::string header(const Encoder& e)
{
    return e.element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7") + e.element(0x0020, 0x000E, "UI", "1.2.3") +
        e.element(0x0028, 0x0002, "US", e.u16(1)) + e.element(0x0028, 0x0004, "CS", "MONOCHROME2") +
        e.element(0x0028, 0x0010, "US", e.u16(2)) + e.element(0x0028, 0x0011, "US", e.u16(2)) +
        e.element(0x0028, 0x0100, "US", e.u16(8)) + e.element(0x0028, 0x0101, "US", e.u16(8)) +
        e.element(0x0028, 0x0102, "US", e.u16(7)) + e.element(0x0028, 0x0103, "US", e.u16(0));
}

inline std::string pixels(const Encoder& e)
{
    return e.element(0x7FE0, 0x0010, "OB", std::string("\1\2\3\4", 4));
}

/// A file of `levels` nested sequences of undefined length between a small image's header and its pixels, in the
/// series `series_uid`: deeper than a recursive reader's stack holds when `levels` is in the thousands.
inline std::string nested_sequence_file(int levels, const std::string& series_uid = "1.2.3")
{
    const Encoder le;
    std::string head = header(le);
    const std::string uid = le.element(0x0020, 0x000E, "UI", "1.2.3");
    head.replace(head.find(uid), uid.size(), le.element(0x0020, 0x000E, "UI", series_uid));
    return preamble() + meta(EXPLICIT_LE) + head + nested(le, levels) + pixels(le);
}

} // namespace korvat::test
