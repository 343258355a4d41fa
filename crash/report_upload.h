// Crash report upload (Windows): the dump compressed in place, its URL-safe Base64 form, the
// synchronous HTTP client and the upload step that posts the dump to the crash-report server.
#pragma once

#include <cstdint>

#include "crash/dyn_buf.h"
#include "support/text.h"

// The crash-report server fixed when the tool is built: a host name (HTTPS on port 443) or a
// whole http or https URL. Empty unless the build sets one, and then nothing is ever sent.
extern const char CrashReportServer[];

// Compresses the file (a handle open for reading and writing) in place with one zlib pass:
// mapped, compressed into memory committed in advance (its size + 4096 bytes), unmapped, written
// back from the start and cut to the stream's length. Gives false, the file unchanged, when it is
// empty, 4 GiB or larger, cannot be mapped, does not shrink into that space, or a hardware fault
// interrupts the work (a view whose pages cannot be read); false after a failed write-back too.
bool CompressFileInPlace(void* file);

// Test seam: called with the mapped view and its size before it is compressed.
extern void (*compress_view_hook_for_test)(void* view, uint32_t n);
// The code of the hardware fault that ended the last CompressFileInPlace on this process, or 0.
uint32_t LastCompressFaultCode();

// Writes the base64url form (no padding, no line breaks) of n bytes at source into destination,
// which holds 4 * ceil(n / 3) + 1 bytes, terminated. Gives its length, 0 when the system's
// encoder fails (destination then holds an empty text).
uint32_t Base64UrlEncode(const void* source, uint32_t n, char* destination);
// Test seam: true makes the system's encoder count as failed.
extern bool (*refuse_base64_for_test)();

// Splits an http or https URL: host and path replaced by the URL's, port stored; https sets
// secure, http leaves it as it is. False, with a trace line and nothing changed, for a URL the
// system cannot split or one with another scheme.
bool CrackUrl(const char* url, TStr& host, TStr& path, uint16_t& port, bool& secure);

// Option bits of InetRequest.
constexpr uint32_t kInetSecure = 0x04;    // HTTPS (port 443 unless a URL names its own)
constexpr uint32_t kInetFormData = 0x20;  // the body is form data (its Content-Type header)

// How long the client waits, in milliseconds, for a connection, for each send and for each receive
// of a request, and for the whole request: a server that stalls, or one that trickles its answer a
// byte at a time, cannot hold a crashed process for ever. Tests shorten them.
struct TInetTimeouts {
  uint32_t connect_ms;
  uint32_t send_ms;
  uint32_t receive_ms;
  uint32_t total_ms;  // closes the request, whatever call it is in, once passed
};
extern TInetTimeouts InetTimeouts;

// Posts length bytes of body to server (a host name, or an http/https URL whose own path replaces
// path) with one synchronous request and reads the whole answer into response (its used bytes,
// then a zero byte; at most 20 MiB - 32 KiB). Gives the HTTP status, or 0 when none was obtained;
// a failure puts one message with the system's error code into error. The request runs on a
// thread of its own with a copy of the body; once InetTimeouts.total_ms has passed it is given up
// ("request deadline err 12002") and its handle closed, and the thread ends by itself.
int32_t InetRequest(const char* server, const char* path, const void* body, int32_t length,
                    DynBuf& response, TStr& error, uint32_t options);

// Posts the file at dump_path (as it is on disk) as the form "fname=NAME&ver=VERSION&data=DATA"
// to server's "/exp_upd.md": NAME is the file's bare name in UTF-8, DATA the file's base64url
// form. Nothing is sent when the file cannot be opened or mapped (an empty file cannot), or when
// the system's encoder fails on it.
// The outcome is not reported: the crash handler goes on whatever happens.
void UploadReportFile(const char* server, const SysChar* dump_path, const char* version);

// The crash handler's upload of its dump: UploadReportFile to CrashReportServer, or nothing at
// all when the build set no server.
void UploadCrashReport(const SysChar* dump_path, const char* version);
