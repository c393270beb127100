// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Replaces a file's content so that at no time a half-written file stands
// under its name, and nothing planted beside it is followed:
//   - a link at the path is followed to the file it names (the link stays),
//     under the link rule of FileChecks.h (EACCES for another user's link
//     in a sticky folder that everybody may write to);
//   - an existing file that is read-only (no write bit, or not writable by
//     this user) is refused with EACCES and left as it is;
//   - the data goes into a new file of a unique name in the same folder,
//     created exclusively (a name that exists, a link too, is never opened);
//   - written, flushed and synced, given the old file's mode (and owner and
//     group where allowed), then renamed over the target;
//   - where the folder refuses the new file (EACCES, EPERM, EROFS) but the
//     existing file may be written, the file is overwritten in place and cut
//     to the new length, then synced. A failure midway may then leave part
//     of the new data in it.
// Used by the window and velmora-cli alike; no Qt.
#include <string>

namespace velmora {

// 0 when saved, otherwise the system's error number (errno); on failure the
// target is as it was (short of a failure midway in place, see above) and no
// temporary file is left behind.
int safeSave(const std::string& path, const std::string& bytes);

}  // namespace velmora
