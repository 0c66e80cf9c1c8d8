// Where an entry may be written: an archive's names come from whoever made the archive, so a
// name must stay inside the target folder. Refused are absolute names, names with a ".."
// component, and names whose way down passes through a symbolic link (which could lead out of
// the folder, or make a write land on another file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelpa::host {

// A character that ends a component of a name ('/', and on Windows '\\' too).
bool IsPathSeparator(char c);

// Why the name cannot be extracted under any folder, or empty when it can. On Windows also every
// name that Windows cannot hold or would change: a reserved device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, CONIN$, CONOUT$) with or without an extension, a component ending in a dot or a
// space, the characters <>:"|?* and control characters. -o FILE, the user's own name, is not asked.
std::string NameRefusal(const std::string& name);

// What TargetRefusal saw on its way down, so that what comes next need not look again.
struct TargetState {
    bool exists = true;     // something has the name itself
    size_t missingFrom = 0; // from this component of the name on nothing exists (or all exist)
    bool foundAny = false;  // a component was there, so the folder above them all is too
    size_t inTheWay = 0;    // the bytes of the name that lead to a file standing where a folder
                            // is wanted (0: none)
};

// Why the name cannot be written under `folder` as things stand on disk (a symbolic link on
// the way, a folder in the way or at the end, an existing name without `force`), or empty. An
// existing file or link at the end is replaced by a rename, so `force` never writes through it.
std::string TargetRefusal(const std::string& folder, const std::string& name, bool force,
                          TargetState* state = nullptr);

// Removes the file at `path` that stands where a folder is wanted: never a folder, and a link as
// a name, never what it leads to. False when nothing was removed (another thread of the run may
// have removed it first).
bool RemoveFileInTheWay(const std::string& path);

// Joins the folder and the name.
std::string TargetPath(const std::string& folder, const std::string& name);

// Creates the folders above `path` (-o FILE: the user's own path, links followed); false with a
// reason when that fails.
bool MakeParentFolders(const std::string& path, std::string& error);

// Creates `folder` (-C DIR, links followed) and the folders of `name` below it that TargetRefusal
// found missing, which are never followed as links: a name that exists on the way by now must
// be a real folder. Another thread, or another program, making the same folder at the same
// moment is no failure. With `made`, the components whose folders this call made itself, to be
// removed if the entry then fails.
struct FoldersMade {
    size_t first = SIZE_MAX; // the first component made (SIZE_MAX: none)
    size_t last = 0;         // the last one made
    bool any() const { return first != SIZE_MAX; }
};
bool MakeEntryFolders(const std::string& folder, const std::string& name, const TargetState& state,
                      std::string& error, FoldersMade* made = nullptr);

// After an entry failed: removes the folders of `name` under `folder` that MakeEntryFolders made
// for it, the deepest first, as long as each is empty.
void RemoveMadeFolders(const std::string& folder, const std::string& name, const FoldersMade& made);

// The folder that the last file written went to, kept open once a second file goes there, so
// that the next files of the same folder are created relative to it: no folder on the way is
// looked at again, and a link planted on the way after the look cannot move the file, since the
// handle is the folder that was opened. The folders are opened from the -C folder one component
// at a time, each as a folder and never through a link. A folder of one file is never opened,
// which would cost more than the looks. Windows keeps to names: there it never holds a folder.
// What a name inside a folder held stands for. `device` and `file` say which file it leads to
// (a link followed), where that is known.
struct FoundName {
    enum Kind { kNothing, kFolder, kOther, kUnknown };
    Kind kind = kUnknown;
    bool identified = false;
    uint64_t device = 0;
    uint64_t file = 0;
};

class EntryFolder {
public:
    EntryFolder() = default;
    ~EntryFolder() { Release(); }
    EntryFolder(const EntryFolder&) = delete;
    EntryFolder& operator=(const EntryFolder&) = delete;

    // Whether the folders of `name` under `folder` are the ones remembered, spelt the same way.
    bool Knows(const std::string& folder, const std::string& name) const;
    // Whether they are the ones held open.
    bool Holds(const std::string& folder, const std::string& name) const {
        return handle_ >= 0 && Knows(folder, name);
    }
    // Remembers the folders of `name`, which a file went to, without opening them.
    void Remember(const std::string& folder, const std::string& name);
    // Holds the folders of `name` under `folder`; false, holding and remembering none, where one
    // is missing, is no folder or is a link.
    bool Open(const std::string& folder, const std::string& name);
    void Release();
    // The open folder, for the calls that take one; -1 when none is held.
    int handle() const { return handle_; }
    // What has the name `leaf` in the folder held, without following a link at it: one look,
    // and a second for a link.
    FoundName Look(const char* leaf) const;
    // The last component of `name`, which is the file's name inside the folder held.
    static const char* Leaf(const std::string& name);

private:
    int handle_ = -1;
    bool known_ = false;
    std::string folder_;
    std::string prefix_; // the name's folders, up to and with the last separator
};

} // namespace kelpa::host
