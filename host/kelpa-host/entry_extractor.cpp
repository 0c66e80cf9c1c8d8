#include "entry_extractor.h"

#include "commands.h"
#include "member_selection.h"
#include "native_path.h"
#include "progress_bar.h"
#include "safe_path.h"
#include "shown_text.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kelpa::host {
namespace {

// Test switch: the progress report at which the program interrupts itself as Ctrl-C would.
constexpr const char* kInterruptAtVariable = "KELPA_HOST_TEST_INTERRUPT_AT";
// How often an entry looks again for its folders when they vanished before its file was made.
constexpr int kFolderAttempts = 3;

bool FileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(NativePath(path), ignored));
}

} // namespace

void WrittenNames::Add(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.insert(path);
}

bool WrittenNames::Has(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_.count(path) != 0;
}

void PrintWritten(const std::string& name, bool toStdout) {
    if (toStdout) {
        std::fflush(stdout);
    }
    std::fprintf(toStdout ? stderr : stdout, "%s\n", name.c_str());
}

ProgressOptions ProgressFrom(const Options& options) {
    ProgressOptions progress;
    progress.show = options.progress || StderrIsTerminal();
    if (const char* at = std::getenv(kInterruptAtVariable)) {
        // Text that is not a number gives 0, which the progress callback takes as no interruption.
        progress.interruptAt = static_cast<uint32_t>(std::strtoul(at, nullptr, 10));
    }
    return progress;
}

Extractor::Extractor(ArchiveSession& session, const Options& options,
                     const ProgressOptions& progress, WrittenNames& written,
                     std::vector<Said>* messages)
    : session_(session), options_(options), progress_(progress), written_(written),
      messages_(messages) {}

bool Extractor::One(const ListedEntry& entry) {
    EntryRef ref;
    ref.index = entry.index;
    ref.size = entry.size;
    ref.hasSize = entry.hasSize;
    if (byListedPosition_) {
        ref.byPosition = true;
        ref.listed = true;
        ref.restart = entry.restart;
        ref.logical = entry.logical;
    }
    std::string label = ShownText(entry.name);
    if (options_.toStdout) {
        return Finish(label, "", ExtractToStdout(session_, ref, label, progress_));
    }
    // --strip-components: the modes chose only entries that keep a name.
    const std::string name(StrippedName(entry.name, options_.stripComponents));
    FileTarget target;
    target.hasModified = entry.hasDate;
    target.modified = DosDateTimeSeconds(entry.dosDateTime);
    target.path = options_.outFile;
    TargetState seen;
    if (target.path.empty()) {
        std::string refusal = NameRefusal(name);
        if (refusal.empty() && entry.nameUndecodable) {
            refusal = "the name holds a byte that the character set cannot decode (shown "
                      "as U+FFFD); use -o FILE, or --charset for the archive's own";
        }
        target.path = TargetPath(options_.folder, name);
        target.replace = MayReplace(target.path);
        // The second file of a folder opens it, for the rest.
        if (refusal.empty() && folder_.Knows(options_.folder, name) &&
            (folder_.Holds(options_.folder, name) || folder_.Open(options_.folder, name))) {
            bool done = false;
            const bool going = InHeldFolder(label, ref, target, name, &done);
            if (done) {
                return going;
            }
            // Something has the name, or the folder is gone: the long way tells which.
            target.folder = -1;
            target.leaf.clear();
        }
        if (refusal.empty()) {
            refusal = TargetRefusal(options_.folder, name, target.replace, &seen);
        }
        if (!refusal.empty() && ClearedTheWay(name, seen)) {
            refusal = TargetRefusal(options_.folder, name, target.replace, &seen);
        }
        if (!refusal.empty()) {
            return Skip(label + ": not extracted: " + refusal);
        }
        target.entryName = name;
        const uint32_t failuresBefore = failures_;
        const bool going = Write(label, ref, target, &seen);
        if (going && failures_ == failuresBefore && !folder_.Knows(options_.folder, name)) {
            folder_.Remember(options_.folder, name);
        }
        return going;
    }
    target.replace = MayReplace(target.path);
    if (FileExists(target.path) && !target.replace) {
        return Skip(target.path + " exists (use --force to overwrite)");
    }
    return Write(label, ref, target, nullptr);
}

// There is no listing record here, hence no name and no date to give the file. Messages use the
// position as label, "12:345" for restart 12 and logical 345.
bool Extractor::At(uint32_t restart, uint32_t logical) {
    EntryRef ref;
    ref.byPosition = true;
    ref.restart = restart;
    ref.logical = logical;
    std::string label = std::to_string(restart) + ":" + std::to_string(logical);
    if (options_.toStdout) {
        return Finish(label, "", ExtractToStdout(session_, ref, label, progress_));
    }
    if (FileExists(options_.outFile) && !options_.force) {
        return Skip(options_.outFile + " exists (use --force to overwrite)");
    }
    FileTarget target;
    target.path = options_.outFile;
    target.replace = options_.force;
    return Write(label, ref, target, nullptr);
}

// Returning true lets callers write "return Skip(...)" and mean: this entry is left out, carry on.
bool Extractor::Skip(const std::string& message) {
    Say(message);
    ++failures_;
    return true;
}

void Extractor::Say(const std::string& message) {
    if (messages_ != nullptr) {
        messages_->push_back({message, false});
    } else {
        PrintError(message);
    }
}

void Extractor::SayWritten(const std::string& name) {
    if (messages_ != nullptr) {
        messages_->push_back({name, true});
    } else {
        PrintWritten(name, options_.toStdout);
    }
}

bool Extractor::MayReplace(const std::string& path) const {
    return options_.force || written_.Has(path);
}

bool Extractor::ClearedTheWay(const std::string& name, const TargetState& seen) {
    if (seen.inTheWay == 0) {
        return false;
    }
    // The archive's later entries win over what this run wrote before, as a later copy of a
    // name replaces the earlier: a file that stands where a folder is wanted gives way when
    // it could be replaced. Names spelt otherwise for one file ("d//x" after "d") keep it.
    const std::string inTheWay = TargetPath(options_.folder, name.substr(0, seen.inTheWay));
    return MayReplace(inTheWay) && RemoveFileInTheWay(inTheWay);
}

bool Extractor::InHeldFolder(const std::string& label, const EntryRef& ref, FileTarget& target,
                             const std::string& name, bool* done) {
    target.folder = folder_.handle();
    target.leaf = EntryFolder::Leaf(name);
    // A file made exclusively needs no look first; one to replace needs a look at its name alone.
    FoundName found;
    found.kind = FoundName::kNothing;
    if (target.replace) {
        found = folder_.Look(target.leaf.c_str());
        const bool replaceable = found.kind == FoundName::kOther && found.identified &&
                                 !session_.IsTheArchive(found.device, found.file);
        if (found.kind != FoundName::kNothing && !replaceable) {
            return false;
        }
    }
    const ExtractReport report = ExtractToFile(session_, ref, label, target, progress_, names_,
                                               found.kind != FoundName::kNothing);
    *done = !report.notCreated;
    return *done && Finish(label, target.path, report);
}

bool Extractor::Write(const std::string& label, const EntryRef& ref, const FileTarget& target,
                      const TargetState* seen) {
    // A name that was free a moment ago is not the archive, which is open all along.
    if ((seen == nullptr || seen->exists) && session_.IsTheArchive(target.path)) {
        return Skip(label + ": not extracted: " + target.path + " is the archive being read");
    }
    std::string error;
    if (seen == nullptr) {
        // Entries of one folder mostly come one after another: its folders are made once.
        std::string folder = Utf8Path(NativePath(target.path).parent_path());
        if (folder.empty() || folder != madeFolder_) {
            if (!MakeParentFolders(target.path, error)) {
                return Skip(label + ": " + error);
            }
            madeFolder_ = folder;
        }
        return Finish(label, target.path,
                      ExtractToFile(session_, ref, label, target, progress_, names_));
    }
    TargetState state = *seen;
    for (int attempt = 1;; ++attempt) {
        FoldersMade made;
        const bool madeAll =
            MakeEntryFolders(options_.folder, target.entryName, state, error, &made);
        const ExtractReport report =
            madeAll ? ExtractToFile(session_, ref, label, target, progress_, names_, state.exists)
                    : ExtractReport{ExtractStatus::Failed, error};
        // Another thread's entry that failed may have removed a folder this one had found, or
        // made, between the look and the write (and a third may have made it again since): a
        // file that could not be made looks again. An entry that fails for a reason of its own,
        // once its file is made, is tried once and takes its folders from the others once.
        const bool vanished = madeAll && report.notCreated;
        if (report.status != ExtractStatus::Done && made.any()) {
            // Folders made for a file that is not there are no part of the archive's tree.
            RemoveMadeFolders(options_.folder, target.entryName, made);
        }
        if (vanished && attempt < kFolderAttempts &&
            TargetRefusal(options_.folder, target.entryName, options_.force, &state).empty()) {
            continue;
        }
        return madeAll ? Finish(label, target.path, report) : Skip(label + ": " + error);
    }
}

bool Extractor::Finish(const std::string& label, const std::string& path,
                       const ExtractReport& report) {
    if (report.status == ExtractStatus::Cancelled) {
        // The unfinished copy was a temporary file beside the name: a file that had the name
        // before is still there as it was.
        Say("cancelled" + (path.empty()       ? std::string()
                           : FileExists(path) ? "; " + path + " was kept as it was"
                                              : "; removed the unfinished " + path));
        return false;
    }
    if (report.status == ExtractStatus::Failed) {
        Skip(label + ": " + report.error);
        return true;
    }
    if (!path.empty()) {
        written_.Add(path);
    }
    if (options_.verbose) {
        SayWritten(label);
    }
    return true;
}

} // namespace kelpa::host
