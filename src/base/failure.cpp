#include "base/failure.h"

#include <cerrno>

namespace vormica {

int failure_code_for_errno(int err) {
  switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS: return kPermissionDenied;
    case ENAMETOOLONG: return kBadFileNameLong;
    case EINVAL: return kBadFileName;
    case ENOTDIR: return kPathNotFound;
    case EIO: return kDeviceIo;
    case EMFILE:
    case ENFILE: return kTooManyFiles;
    default: return kPathFileAccess;
  }
}

}  // namespace vormica
