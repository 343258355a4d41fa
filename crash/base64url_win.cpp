// URL-safe Base64 through the system's encoder, with its line breaks taken out.
#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <memory>
#include <new>

#include "crash/report_upload.h"

bool (*refuse_base64_for_test)() = nullptr;

uint32_t Base64UrlEncode(const void* source, uint32_t n, char* destination) {
  destination[0] = 0;
  // Standard Base64 in lines of 64 characters, each ended by CR LF, fits in 2n + 5 bytes.
  const uint64_t temp_size = 2 * uint64_t{n} + 5;
  if (temp_size > MAXDWORD) return 0;
  std::unique_ptr<char[]> temp(new (std::nothrow) char[temp_size]);
  if (!temp) return 0;
  DWORD size = static_cast<DWORD>(temp_size);
  if ((refuse_base64_for_test && refuse_base64_for_test()) ||
      !CryptBinaryToStringA(static_cast<const BYTE*>(source), n, CRYPT_STRING_BASE64, temp.get(), &size)) {
    return 0;
  }
  // Copy up to the terminator, never past the returned length nor past the room the caller has:
  // some encoders (Wine's for 48k + 1 and 48k + 2 bytes) drop a line break and give a length two
  // too large. The room, 4 * ceil(n / 3), is below 2n + 5 and so fits as well.
  const size_t room = static_cast<size_t>(4 * ((uint64_t{n} + 2) / 3));
  const size_t end = size < temp_size ? size : static_cast<size_t>(temp_size);
  size_t len = 0;
  for (size_t i = 0; i < end && temp[i] != 0 && len < room; ++i) {
    if (temp[i] != '\r' && temp[i] != '\n') destination[len++] = temp[i];
  }
  destination[len] = 0;
  // The URL-safe alphabet, and no padding: the text ends at its first '='.
  for (size_t i = 0; i < len; ++i) {
    if (destination[i] == '+') {
      destination[i] = '-';
    } else if (destination[i] == '/') {
      destination[i] = '_';
    } else if (destination[i] == '=') {
      destination[i] = 0;
      len = i;
    }
  }
  return static_cast<uint32_t>(len);
}
