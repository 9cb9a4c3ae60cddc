// Builds ZIP archives in memory for tests: members stored or deflated (by zlib), folder
// entries, data descriptors, flags and an archive comment.
#pragma once

#include "tests/support/deflate_writer.h"

#include <string>
#include <vector>

namespace koru::test {

// Assembles ZIP archive bytes in memory for tests from a list of member records. buildZip writes
// each member's local header, name, body and optional data descriptor into the output. At the same
// time it adds the matching central directory entry, with that local header's offset, to a second
// buffer. After the last member it appends that buffer, then the end record and the archive
// comment. Every number is written little-endian by putLe.
struct ZipMember {
    std::string name;
    Bytes data;
    uint16_t method = 8;          // 0 stored, 8 deflate (zlib level 6); others kept as given
    uint32_t external = 0;        // external attributes (0x10 folder, 0x01 read-only)
    bool descriptor = false;      // sizes after the data, zeros in the local header
    uint16_t flags = 0;           // more general-purpose flags (0x0001 encrypted)
    uint16_t dosTime = 0x6000;    // 12:00:00
    uint16_t dosDate = 0x5A21;    // 2025-01-01
};

// Appends the low n bytes of v, lowest first: putLe(b, 0x04034B50, 4) appends 50 4B 03 04. Higher
// bits are dropped, so a value over 65535 in a 2-byte field is cut.
inline void putLe(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline Bytes buildZip(const std::vector<ZipMember>& members, const std::string& comment = "", bool zip64End = false) {
    Bytes out, central;
    for (const auto& m : members) {
        // Only method 8 is compressed; stored and any other method keep the raw data as the body,
        // so the two size fields differ only for method 8.
        const Bytes body = m.method == 8 ? zlibDeflate(m.data, 6) : m.data;
        // The CRC covers the uncompressed data, whatever the method.
        const uint32_t crc = crc32_buffer(m.data.data(), m.data.size());
        // Bit 0x0008 marks a data descriptor and joins the member's own flags, so both headers
        // carry the same value.
        const uint16_t flags = static_cast<uint16_t>(m.flags | (m.descriptor ? 0x0008 : 0));
        // Taken before any byte of this member is written, so the central entry points at the
        // local header's signature.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        // Local header.
        putLe(out, 0x04034B50, 4);
        putLe(out, 20, 2);
        putLe(out, flags, 2);
        putLe(out, m.method, 2);
        putLe(out, m.dosTime, 2);
        putLe(out, m.dosDate, 2);
        // With a descriptor the CRC and both sizes are zero here and follow the body instead.
        putLe(out, m.descriptor ? 0 : crc, 4);
        putLe(out, m.descriptor ? 0 : static_cast<uint32_t>(body.size()), 4);
        putLe(out, m.descriptor ? 0 : static_cast<uint32_t>(m.data.size()), 4);
        putLe(out, static_cast<uint32_t>(m.name.size()), 2);
        putLe(out, 0, 2);
        out.insert(out.end(), m.name.begin(), m.name.end());
        out.insert(out.end(), body.begin(), body.end());
        if (m.descriptor) {
            putLe(out, 0x08074B50, 4);
            putLe(out, crc, 4);
            putLe(out, static_cast<uint32_t>(body.size()), 4);
            putLe(out, static_cast<uint32_t>(m.data.size()), 4);
        }
        // Central header.
        putLe(central, 0x02014B50, 4);
        // Version made by, then version needed, both 20.
        putLe(central, 20, 2);
        putLe(central, 20, 2);
        putLe(central, flags, 2);
        putLe(central, m.method, 2);
        putLe(central, m.dosTime, 2);
        putLe(central, m.dosDate, 2);
        putLe(central, crc, 4);
        putLe(central, static_cast<uint32_t>(body.size()), 4);
        putLe(central, static_cast<uint32_t>(m.data.size()), 4);
        putLe(central, static_cast<uint32_t>(m.name.size()), 2);
        putLe(central, 0, 2);   // extra
        putLe(central, 0, 2);   // comment
        putLe(central, 0, 2);   // disk
        putLe(central, 0, 2);   // internal attributes
        putLe(central, m.external, 4);
        putLe(central, offset, 4);
        central.insert(central.end(), m.name.begin(), m.name.end());
    }
    // The central directory starts right after the last member's body or descriptor.
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    putLe(out, 0x06054B50, 4);
    putLe(out, 0, 2);
    putLe(out, 0, 2);
    // With zip64End the two counts and the central offset hold all-ones values in place of the
    // real ones, while the central size stays real.
    putLe(out, zip64End ? 0xFFFF : static_cast<uint32_t>(members.size()), 2);
    putLe(out, zip64End ? 0xFFFF : static_cast<uint32_t>(members.size()), 2);
    putLe(out, static_cast<uint32_t>(central.size()), 4);
    putLe(out, zip64End ? 0xFFFFFFFFu : centralOffset, 4);
    putLe(out, static_cast<uint32_t>(comment.size()), 2);
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
}

}  // namespace koru::test
