#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

// Gzip bodies as a server would send them with `Content-Encoding: gzip`.
namespace loopback {

// `copies` times `block` in one gzip stream, made without packing it all: each copy is packed
// alone after a full flush, so every copy after the first packs to the same bytes. Empty when
// zlib packs the copies differently.
inline std::string gzip_repeated(std::string_view block, std::size_t copies) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    auto pack = [&] {
        std::string out(deflateBound(&stream, block.size()) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        stream.avail_in = static_cast<uInt>(block.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FULL_FLUSH);
        out.resize(out.size() - stream.avail_out);
        return out;
    };
    std::string body = pack();
    std::string copy = pack();
    bool same = pack() == copy;
    deflateEnd(&stream);
    if (!same) return {};
    for (std::size_t i = 1; i < copies; ++i)
        body += copy;

    uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
    uLong total = crc;
    for (std::size_t i = 1; i < copies; ++i)
        total = crc32_combine(total, crc, static_cast<z_off_t>(block.size()));
    auto size = static_cast<std::uint32_t>(block.size() * copies);
    body += std::string("\x03\x00", 2);  // an empty last block
    for (std::uint32_t value : {static_cast<std::uint32_t>(total), size})
        for (int shift = 0; shift < 32; shift += 8)
            body += static_cast<char>((value >> shift) & 0xff);
    return body;
}

}  // namespace loopback
