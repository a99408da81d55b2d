// What a write may go to: a regular, visible file or nothing.
#pragma once

#include <string>

#include "platform/platform.h"

namespace databank::detail {

// Refuse (throw Error) a write to `path` where something stands that is no
// databank: not a regular file ("not a regular file": a folder, a FIFO), or
// a hidden one, which reads never see. Nothing there passes.
void CheckWriteTarget(const std::string& path, const platform::FileInfo& info);
void CheckWriteTarget(const std::string& path);
// CheckWriteTarget, and for an existing file whether this process may write
// it, failing as an inscription would: a rewrite replaces the file through
// its folder, which would otherwise pass over a read-only file.
void CheckMayRewrite(const std::string& path);

}  // namespace databank::detail
