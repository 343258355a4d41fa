// One-pass zlib compression into the committed space of a virtual-memory buffer.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "support/vbuf.h"

// Compresses n bytes at source into out's committed space with one deflate pass at the default
// level (6), in the zlib format (header and Adler-32 trailer). There is no output loop: a stream
// that does not fit gives false. On success out's used size is the stream's length.
bool ZlibCompress(const void* source, uint32_t n, VBuf& out);

// The same on the caller's stream, which must start zeroed and which the caller ends with
// deflateEnd afterwards (also when the pass was interrupted, so that nothing leaks).
bool ZlibCompressOn(z_stream& stream, const void* source, uint32_t n, VBuf& out);
