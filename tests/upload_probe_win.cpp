// Test helper: drives the crash report upload pieces from the command line, so that a test can
// check them against servers and reference encoders outside the process. Prints "key=value" lines
// and each trace line as "trace: ..." on standard output.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <wincrypt.h>

#include "crash/crash_handler.h"
#include "crash/report_upload.h"
#include "support/os_version.h"
#include "support/text.h"
#include "support/trace.h"

namespace {

std::vector<uint8_t> ReadAll(const wchar_t* path) {
  std::vector<uint8_t> data;
  FILE* f = _wfopen(path, L"rb");
  if (!f) {
    std::printf("cannot read input\n");
    std::exit(2);
  }
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0) data.insert(data.end(), chunk, chunk + got);
  std::fclose(f);
  return data;
}

void WriteAll(const wchar_t* path, const void* data, size_t n) {
  FILE* f = _wfopen(path, L"wb");
  if (!f || std::fwrite(data, 1, n, f) != n || std::fclose(f) != 0) {
    std::printf("cannot write output\n");
    std::exit(2);
  }
}

// Error texts end in "\n": shown on one line.
std::string OneLine(const char* text) {
  std::string s;
  for (const char* p = text; *p; ++p) s += *p == '\n' ? std::string("\\n") : std::string(1, *p);
  return s;
}

// b64 SEED OUT LEN...: the encoding of the first LEN bytes of SEED, one "LEN:TEXT" line each.
int Base64Lengths(int argc, wchar_t** argv) {
  const std::vector<uint8_t> seed = ReadAll(argv[2]);
  std::string out;
  for (int i = 4; i < argc; ++i) {
    const uint32_t n = static_cast<uint32_t>(std::wcstoul(argv[i], nullptr, 10));
    if (n > seed.size()) return 2;
    // Exactly the room the encoder is promised, with a marker byte beyond it.
    std::vector<char> dest(4 * ((n + 2) / 3) + 2, '#');
    const uint32_t len = Base64UrlEncode(seed.data(), n, dest.data());
    if (dest.back() != '#' || std::strlen(dest.data()) != len) {
      std::printf("length %u: overran its room or miscounted (%u)\n", n, len);
      return 3;
    }
    out += std::to_string(n) + ":" + dest.data() + "\n";
  }
  WriteAll(argv[3], out.data(), out.size());
  return 0;
}

// b64raw LEN: what the system's encoder itself returns for LEN bytes.
int Base64Raw(const wchar_t* len_text) {
  const DWORD n = static_cast<DWORD>(std::wcstoul(len_text, nullptr, 10));
  std::vector<BYTE> data(n + 1, 0x5a);
  std::vector<char> text(2 * n + 5, 0);
  DWORD size = static_cast<DWORD>(text.size());
  const BOOL ok = CryptBinaryToStringA(data.data(), n, CRYPT_STRING_BASE64, text.data(), &size);
  const size_t len = std::strlen(text.data());
  std::printf("ok=%d returned=%lu strlen=%zu ends_crlf=%d\n", ok, size, len,
              len >= 2 && text[len - 2] == '\r' && text[len - 1] == '\n');
  return 0;
}

void NoAccessHook(const void* view, size_t n) {
  DWORD old = 0;
  VirtualProtect(const_cast<void*>(view), n, PAGE_NOACCESS, &old);
}

// The test shortens the file from outside while the view is mapped and unread.
void TruncatedHook(const void*, size_t) {
  std::printf("mapped\n");
  std::fflush(stdout);
  char line[16];
  if (!std::fgets(line, sizeof(line), stdin)) std::exit(4);
}

// What the view hooks of a command do before it reads the view: "noaccess", "truncated" or nothing.
void (*ViewHook(int argc, wchar_t** argv))(const void*, size_t) {
  if (argc > 3 && std::wcscmp(argv[3], L"noaccess") == 0) return NoAccessHook;
  if (argc > 3 && std::wcscmp(argv[3], L"truncated") == 0) return TruncatedHook;
  return nullptr;
}

void (*compress_hook)(const void*, size_t) = nullptr;

// compress FILE [noaccess|truncated]
int Compress(int argc, wchar_t** argv) {
  compress_hook = ViewHook(argc, argv);
  if (compress_hook) compress_view_hook_for_test = [](void* view, uint32_t n) { compress_hook(view, n); };
  const HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const bool done = CompressFileInPlace(file);
  std::printf("result=%d\nfault=%08x\n", done, LastCompressFaultCode());
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return 0;
}

// scan FILE [noaccess|truncated]: the start-up scan of an executable, as of the tool's own.
int Scan(int argc, wchar_t** argv) {
  scan_view_hook_for_test = ViewHook(argc, argv);
  const TExeFacts facts = ScanExecutable(argv[2]);
  std::printf("digest=%s\nsize=%u\n", facts.digest, facts.size);
  return 0;
}

// request SERVER PATH BODYFILE OPTIONS RESPONSEFILE [TIMEOUT_MS [TOTAL_MS]]: the first shortens
// every wait, the second the whole request's bound.
int Request(int argc, wchar_t** argv) {
  if (argc >= 8) {
    const uint32_t ms = static_cast<uint32_t>(std::wcstoul(argv[7], nullptr, 10));
    InetTimeouts = TInetTimeouts{ms, ms, ms, InetTimeouts.total_ms};
  }
  if (argc == 9) InetTimeouts.total_ms = static_cast<uint32_t>(std::wcstoul(argv[8], nullptr, 10));
  const std::vector<uint8_t> body = ReadAll(argv[4]);
  DynBuf response;
  TStr error;
  const int32_t status =
      InetRequest(Utf16ToUtf8Temp(argv[2]), Utf16ToUtf8Temp(argv[3]), body.data(),
                  static_cast<int32_t>(body.size()), response, error,
                  static_cast<uint32_t>(std::wcstoul(argv[5], nullptr, 0)));
  std::printf("status=%d\nerror=%s\nused=%u\ncapacity=%u\n", status, OneLine(error.c_str()).c_str(),
              response.used, response.capacity);
  WriteAll(argv[6], response.data ? response.data : reinterpret_cast<const uint8_t*>(""),
           response.capacity);
  return 0;
}

// trust DERFILE add|remove: the certificate in the user's trusted roots, or out of them again.
int Trust(const wchar_t* der_path, bool add) {
  const std::vector<uint8_t> der = ReadAll(der_path);
  const HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return 5;
  PCCERT_CONTEXT cert = nullptr;
  BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                             static_cast<DWORD>(der.size()),
                                             CERT_STORE_ADD_REPLACE_EXISTING, &cert);
  if (ok && !add) {
    ok = CertDeleteCertificateFromStore(cert);  // frees the context
  } else if (cert) {
    CertFreeCertificateContext(cert);
  }
  CertCloseStore(store, 0);
  std::printf("trust=%d\n", ok);
  return ok ? 0 : 6;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  trace_capture_for_test = [](const char* line) { std::printf("trace: %s", line); };
  const std::wstring cmd = argc > 1 ? argv[1] : L"";
  if (cmd == L"b64" && argc >= 4) return Base64Lengths(argc, argv);
  if (cmd == L"b64raw" && argc == 3) return Base64Raw(argv[2]);
  if (cmd == L"compress" && argc >= 3) return Compress(argc, argv);
  if (cmd == L"scan" && argc >= 3) return Scan(argc, argv);
  if (cmd == L"request" && argc >= 7 && argc <= 9) return Request(argc, argv);
  // upload SERVER FILE VERSION [nobase64]: the last makes the system's encoder fail.
  if (cmd == L"upload" && (argc == 5 || argc == 6)) {
    if (argc == 6 && std::wcscmp(argv[5], L"nobase64") == 0) refuse_base64_for_test = [] { return true; };
    UploadReportFile(Utf16ToUtf8Temp(argv[2]), argv[3], Utf16ToUtf8Temp(argv[4]));
    return 0;
  }
  if (cmd == L"upload-default" && argc == 4) {
    std::printf("server=%s\n", CrashReportServer);
    UploadCrashReport(argv[2], Utf16ToUtf8Temp(argv[3]));
    return 0;
  }
  if (cmd == L"trust" && argc == 4) return Trust(argv[2], std::wcscmp(argv[3], L"add") == 0);
  if (cmd == L"os") {
    std::printf("major=%u\nminor=%u\nbuild=%u\n", OsVersion().major, OsVersion().minor, OsVersion().build);
    return 0;
  }
  std::printf("usage: upload_probe b64|b64raw|compress|scan|request|upload|upload-default|os ...\n");
  return 2;
}
