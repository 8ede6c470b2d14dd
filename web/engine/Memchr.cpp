// memchr for the page's engine, sixteen bytes at a time with WebAssembly's
// SIMD instructions. The engine finds every frame's end with memchr
// (KissReader), so it is one of the pass's hottest loops, and the C
// library's compiled for WebAssembly looks at four bytes at a time. Being
// defined here, it takes the place of the library's for the whole engine.
#include <wasm_simd128.h>

#include <cstddef>
#include <cstdint>

extern "C" void* memchr(const void* source, int value, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(source);
    const auto byte = static_cast<unsigned char>(value);
    const v128_t wanted = wasm_i8x16_splat(static_cast<std::int8_t>(byte));
    // Whole blocks of sixteen inside [p, p + size) (loads need no alignment).
    for (; size >= 16; p += 16, size -= 16) {
        const std::uint32_t found = wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(p), wanted));
        if (found != 0) return const_cast<unsigned char*>(p + __builtin_ctz(found));
    }
    for (; size > 0; ++p, --size) {
        if (*p == byte) return const_cast<unsigned char*>(p);
    }
    return nullptr;
}
