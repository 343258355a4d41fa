// Long-path prefixes of Windows: \\?\ for drive paths, \\?\UNC for network paths.
#include "support/path.h"

int MakeLongPath(const SysChar* src, SysChar* dst) {
  if (src[0] == L'\\' && src[1] == L'\\' && src[2] == L'?' && src[3] == L'\\') {
    if (dst != src) CopyPath(dst, src);
    return 0;
  }
  // Shifting right in place: copy through a temporary, the result may overlap the source.
  std::unique_ptr<SysChar[]> tmp(new SysChar[kPathBufUnits]);
  if (src[0] == L'\\') {
    CopyBounded(tmp.get(), src + 1, kPathMax - 7);
    CopyBounded(dst, L"\\\\?\\UNC", 8);
    CopyBounded(dst + 7, tmp.get(), kPathMax - 7);
    return 7;
  }
  CopyBounded(tmp.get(), src, kPathMax - 4);
  CopyBounded(dst, L"\\\\?\\", 5);
  CopyBounded(dst + 4, tmp.get(), kPathMax - 4);
  return 4;
}
