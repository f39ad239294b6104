#pragma once
// Checkpoints of the upgrade's visits: before a visit restructures or converts tables, the files
// of every table it writes or deletes are copied into `<data folder>/.qvnmigrator-checkpoint/`
// and a manifest naming the visit, its tables and the copied files is written last. A failed
// visit puts the files back; a run that was killed finds the checkpoint at its next start and
// puts them back before the session opens any table. So no table is left half done, and the
// conversions that run before a restructure run once.
//
// Files of a table: every file of the data folder whose name up to its last "." equals the
// table's name without regard to case (data, index, BLOB, journal, backup, upgrade and
// temporary files alike). Restoring deletes the table's files and copies the saved ones back;
// the checkpoint is removed last, so a restore that is itself interrupted runs again.
// A checkpoint without its manifest's closing line is incomplete: it is deleted, never restored.
//
// Used by the version-11 upgrade. Raises platform::Exception on a file-system failure. Main
// thread only.

#include <optional>
#include <string>
#include <vector>

namespace qvn {

class TVisitCheckpoint {
public:
    explicit TVisitCheckpoint(std::string dataFolder);

    // The checkpoint folder.
    std::string Folder() const;
    // Copies the files of `tables` aside and writes the manifest last (the tables closed).
    void Take(std::u16string_view visit, const std::vector<std::u16string>& tables);
    // Puts the saved files back and removes the checkpoint; false when there is none.
    bool Restore();
    // Removes the checkpoint (a visit that completed).
    void Discard();
    // At start-up, before any table is opened: restores a whole checkpoint or deletes an
    // incomplete one, holding a write lock on the folder's lock file meanwhile. Returns the name
    // of the visit restored. Raises when another process has the database open.
    std::optional<std::u16string> RecoverAtStart();

private:
    struct TManifest {
        std::u16string Visit;
        std::vector<std::u16string> Tables;
        std::vector<std::string> Files;
    };
    std::optional<TManifest> ReadManifest() const;
    std::vector<std::string> FilesOf(const std::u16string& table) const;

    std::string FDataFolder;
};

}  // namespace qvn
