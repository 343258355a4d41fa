// One-pass zlib compression of a block whose output space is committed in advance.
#include "crash/zlib_compress.h"

bool ZlibCompressOn(z_stream& stream, const void* source, uint32_t n, VBuf& out) {
  // A zeroed stream makes zlib use its own allocator.
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(source));
  stream.avail_in = n;
  stream.next_out = out.buf();
  stream.avail_out = out.size();
  // Z_FINISH reaches Z_STREAM_END only when the whole stream fitted into the space given.
  const bool done = deflate(&stream, Z_NO_FLUSH) == Z_OK && deflate(&stream, Z_FINISH) == Z_STREAM_END;
  if (done) out.set_used_size(out.size() - stream.avail_out);
  return done;
}

bool ZlibCompress(const void* source, uint32_t n, VBuf& out) {
  z_stream stream{};
  const bool done = ZlibCompressOn(stream, source, n, out);
  deflateEnd(&stream);
  return done;
}
