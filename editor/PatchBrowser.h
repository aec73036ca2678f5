// The editor's patch browser page: the list of the patch files in the
// current patch's folder, shown page by page on a grid of name buttons.
//
// The list and paging rules are plain functions so that they can be used
// (and checked) without a window.  List positions are 0-based; a page shows
// BrowserPageSize consecutive positions starting at the page offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Name buttons of the browser page: 28 + 28 + 28 + 27 (the last slot of the
// fourth column holds "Load").
constexpr int32_t BrowserPageSize = 111;

// The names (without the ".nv" extension) of the regular files in folder
// whose names end in ".nv", sorted by BrowserNameLess.  Names holding a
// carriage return or line feed are left out (they could not be shown on a
// one-line button), and so are names holding "\\", which the path helpers
// take for a folder separator.  A folder that cannot be read gives an
// empty list.
// readable is set to whether the folder could be read.
std::vector<std::string> ListPatchNames(const std::string& folder, bool& readable);
// The name holds a character that keeps a file out of the list (carriage
// return, line feed or "\\"); the editor refuses to load or save such a file.
bool HasUnlistedCharacter(const std::string& name);

// The browser's list of folder: the names of ListPatchNames, "?" alone when
// a readable folder holds no patch, empty when it cannot be read.
std::vector<std::string> BrowserNames(const std::string& folder);

// The sort order of the list: by unsigned bytes ignoring ASCII case (so
// non-ASCII names come after the ASCII ones), names that differ only in
// case by their bytes (so both stay in the list, in a fixed order).
bool BrowserNameLess(const std::string& a, const std::string& b);

// Position of name (compared exactly) in a list sorted by BrowserNameLess,
// or -1.
int32_t FindBrowserName(const std::vector<std::string>& names, const std::string& name);

// The offset moved in whole pages until index lies on the shown page (the
// repositioning of a showing that comes from a button).
int32_t RepositionedOffset(int32_t offset, int32_t index, int32_t pageSize = BrowserPageSize);
// The next page's offset: one page on while that is inside the list, else 0.
int32_t NextPageOffset(int32_t offset, int32_t count, int32_t pageSize = BrowserPageSize);
// The prior page's offset: one page back; from the first page the last
// pageSize names (0 when the list is shorter).
int32_t PriorPageOffset(int32_t offset, int32_t count, int32_t pageSize = BrowserPageSize);
