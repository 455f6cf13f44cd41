// The index behind an interface: what queries read (Index) and what the
// indexer writes (IndexWriter), whatever engine keeps it. The one engine today
// is SQLite (platform/metadata/sqlite/), the only code that knows a schema.
//
// Documents have numbers that are never used again, so a number read before
// the index changed never names another file. Their attributes travel as one
// encoded record (encoding.h); candidate look-ups answer with document numbers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/metadata/attributes.h"
#include "platform/metadata/value.h"

class Roaring;  // CRoaring's compressed bitmap of 32-bit numbers

namespace metadata {

using DocSet = std::vector<std::int64_t>;  // document numbers, sorted, unique

// The exact-value tables keep this much of each string's composed (NFC) form;
// a value at least this long may have been cut and must be checked whole.
constexpr size_t kIndexedStringBytes = 1024;
std::string IndexedString(const std::string& value);
// The word look-ups keep this much of each case-folded word.
constexpr size_t kIndexedWordBytes = 1024;

// How an engine that packs its look-up rows into bitmaps (SQLite's, when a
// writer closes) decides what to pack. Answers never depend on them, only speed
// and size do; tests make them small so that tiny indexes take every way.
struct PackLimits {
  size_t frequentValueRows = 4096;  // a string or word this common gets a bitmap of its documents
  size_t bucketRows = 8192;         // number rows a bucket of one attribute's values holds, at least
  size_t changesKept = 2000;        // documents changed since packing that readers check one by one; beyond it the packs go
  size_t textPartBytes = 1 << 16;   // bytes of values a part of an attribute's packed values holds, about
};
void SetPackLimits(const PackLimits& limits);  // for writers opened from now on
PackLimits CurrentPackLimits();

// A failure to read or write the index, with a message for the user.
class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure because the session with the index's server ended (the server
// restarted, an administrator ended it): the engine opens a new session at
// the next BeginRead, so a reading that nothing has used yet may start again.
class SessionEndedError : public StorageError {
 public:
  using StorageError::StorageError;
};

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What the index keeps of one molecule for structure search (structure_search.h):
// the fingerprints as bytes (bit i in byte i / 8, bit i % 8) and RDKit's binary molecule.
struct MoleculeEntry {
  std::string screen;
  std::string similarity;
  std::string molecule;
  bool operator==(const MoleculeEntry&) const = default;
};

struct DocumentRecord {
  std::string path;  // bytes as the file system spells them
  bool network = false;
  std::string family;                  // the importer's family, "" when unknown
  FileIdentity identity;
  std::optional<std::string> failure;  // why the import failed, if it did
  std::vector<std::string> notes;      // what the importer noticed: values left out, parts it could not read
  Attributes attributes;               // kMDItemPath is implied by `path`
  // The molecules of the SMILES values, made beforehand (MoleculeEntries) so
  // that a writer only stores them; none: the writer makes them.
  std::optional<std::vector<MoleculeEntry>> molecules;
};

// Structure search (structure_search.h): every molecule the index keeps, in
// document order, with one kind of its fingerprints packed in 64-bit words.
enum class FingerprintKind { Screen, Similarity };
struct PackedFingerprints {
  std::vector<std::int64_t> molecules;  // the molecules' numbers, for MoleculeData
  std::vector<std::int64_t> docs;       // ascending
  std::vector<std::uint64_t> words;     // kScreenWords or kSimilarityWords a molecule
};
// A run of consecutive rows of the packed fingerprints, as a scan hands them over.
struct FingerprintRun {
  size_t rows = 0;
  const std::int64_t* molecules = nullptr;
  const std::int64_t* docs = nullptr;
  const std::uint64_t* words = nullptr;
};

// A molecule that an engine searching structures itself found, for the exact
// check: its document and RDKit's binary molecule (a substructure) or its
// Morgan fingerprint as bytes (a similarity).
struct MoleculeCandidate {
  std::int64_t doc = 0;
  std::string data;
};

struct RootRecord {
  std::string path;
  std::int64_t lastUpdate = 0;  // Unix seconds
  std::uint64_t device = 0;     // the file system it was on (st_dev), 0 when not known
  std::string owner;            // the indexer that keeps it (a shared index's writers); empty when there is one writer
};

// A folder below a remembered one where another file system (a disk) was
// mounted when the indexer walked it: while that disk is away, its
// documents are kept but are no results.
struct MountFolder {
  std::string path;
  std::uint64_t device = 0;  // the file system mounted there (see FileSystemId)
};

// Where the index lives: $ORVANE_INDEX, else $XDG_DATA_HOME/orvane/index.sqlite.
std::filesystem::path DefaultIndexPath();

// An index is a SQLite file, or a PostgreSQL database named by a connection URI
// ("postgresql://..." or "postgres://...") wherever a file may stand.
bool IsDatabaseUri(std::string_view location);
// True when a database URI carries a password (postgresql://user:secret@...
// or ...?password=secret), which a command line shows to every user of the
// machine; libpq reads it from ~/.pgpass instead.
bool DatabaseUriHoldsPassword(std::string_view location);
// The index's location as messages show it: a file's path, or a database URI without its password.
std::string IndexDisplayName(const std::filesystem::path& location);
// Makes an empty index (the engine's tables, extensions) unless there is one; false with the error.
bool InitializeIndex(const std::filesystem::path& location, std::string& error);

// Read access, for queries. Look-ups append document numbers to `out` in no
// particular order; those with a `limit` (0: none) return false when they
// stopped at it. An engine reports failures as StorageError.
class Index {
 public:
  // Opening checks that the index is one of this version; a missing, foreign
  // or damaged one is refused with a message that says how to build or rebuild one.
  static std::shared_ptr<Index> Open(const std::filesystem::path& file, std::string& error);
  virtual ~Index() = default;

  // What to call the index in messages (its file).
  const std::string& name() const { return name_; }
  int AttributeId(const std::string& name) const;  // -1 when the index has never seen it
  const std::string* AttributeName(int id) const;
  const std::unordered_map<std::string, int>& attributeIds() const { return ids_; }

  // One consistent view of the index from BeginRead to EndRead.
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;

  // Documents: the path and encoded record of one, by number or by path.
  virtual bool ReadDocument(std::int64_t doc, std::string& path, std::string& record) = 0;
  virtual std::optional<std::string> PathOf(std::int64_t doc) = 0;
  virtual std::optional<std::string> RecordAt(const std::string& path) = 0;
  virtual std::vector<std::string> NotesAt(const std::string& path) = 0;  // what the importer noticed
  virtual DocSet AllDocuments() = 0;  // sorted
  // A hint: these documents are about to be read one by one (their paths, and
  // their records when `records`), so that an engine across a network may fetch
  // them in a few round trips. What is read must be the same with or without it.
  virtual void WillRead(const DocSet& /*docs*/, bool /*records*/) {}
  // Every document with its path, in path order, from just after `after` (from
  // the start when null), until `visit` returns false.
  virtual void WalkInPathOrder(const std::string* after, const std::function<bool(std::int64_t, std::string_view)>& visit) = 0;
  // Numbers that put documents in path order without their paths being read:
  // for each of `docs`, in `ranks`, one lower than another's when its path is
  // lower, or kUnranked for a document the engine has not ranked (one added
  // since it ranked them). False, leaving `ranks` alone, when it keeps none.
  static constexpr std::uint32_t kUnranked = 0xFFFFFFFF;
  virtual bool PathRanks(const DocSet& /*docs*/, std::vector<std::uint32_t>& /*ranks*/) { return false; }
  virtual void ForEachPath(const std::function<void(std::int64_t, std::string_view)>& visit) = 0;
  virtual void AtOrBelow(const std::string& folder, DocSet& out) = 0;
  virtual void OnNetwork(DocSet& out) = 0;
  // The folders indexed, each with the file system it was on. None from an
  // engine whose folders are another machine's (a shared index).
  virtual std::vector<RootRecord> Roots() { return {}; }
  // The disks mounted below remembered folders, as Roots: a shared index
  // names none, its folders lie on other machines.
  virtual std::vector<MountFolder> MountFolders() { return {}; }

  // Candidates by kind of look-up.
  virtual bool NumbersBetween(int attr, double low, double high, size_t limit, DocSet& out) = 0;
  // Arrays of numbers whose lowest element is at most `high` and highest at least `low`.
  virtual void SpansAcross(int attr, double low, double high, DocSet& out) = 0;
  virtual void StringsEqual(int attr, std::string_view indexed, DocSet& out) = 0;
  // Values starting with `prefix`; `cut` is set when one of them may have been cut short.
  virtual bool StringsWithPrefix(int attr, std::string_view prefix, size_t limit, DocSet& out, bool& cut) = 0;
  // Values (as kept) at least `key` when `atLeast`, else at most `key`.
  virtual bool StringsBeyond(int attr, std::string_view key, bool atLeast, size_t limit, DocSet& out) = 0;
  // Each distinct value (as kept) once; false when there are more than `limit`.
  virtual bool DistinctStrings(int attr, size_t limit, std::vector<std::string>& out) = 0;
  virtual bool HoldsStrings(int attr) = 0;
  // NumbersBetween (whole) and StringsEqual added to a bitmap, from an engine
  // that keeps their documents packed: a conjunction of common terms is
  // intersected as bitmaps and only its result becomes a list. False, adding
  // nothing, when the engine keeps none for the look-up, or a document's
  // number does not fit 32 bits.
  virtual bool PackedNumbersBetween(int /*attr*/, double /*low*/, double /*high*/, Roaring& /*out*/) { return false; }
  virtual bool PackedStringsEqual(int /*attr*/, std::string_view /*indexed*/, Roaring& /*out*/) { return false; }
  virtual void DocumentsWith(int attr, DocSet& out) = 0;  // every document that has the attribute
  // Documents with a string value of one of `attrs` holding every run as a
  // substring, in case-folded form, or also without diacritics when
  // `stripped`. False when no run is long enough to look up, or an attribute
  // cannot be looked up this way: then nothing is added.
  virtual bool Substrings(const std::vector<int>& attrs, const std::vector<std::string>& runs, bool stripped, size_t limit,
                          DocSet& out, bool& complete) = 0;
  // About how many documents the index holds, as cheaply as the engine can
  // tell (its statistics); 0 when it cannot.
  virtual size_t ApproximateDocuments() { return 0; }
  // About how many look-up rows cost as much as reading one document's record
  // to check it. A probe among a few documents reads at most this many rows
  // for each before it reads the documents instead. Across a network a
  // common value's rows lie all over the server's tables: few.
  static constexpr size_t kLookUpRowsPerRecord = 4;
  virtual size_t LookUpRowsPerRecord() const { return kLookUpRowsPerRecord; }
  // The same look-up asked for the documents of `within` (sorted) only: an
  // engine that can look at those documents' rows alone reads no others',
  // and then needs no `limit`. Documents outside `within` may be added too:
  // by default the whole look-up answers.
  virtual bool SubstringsWithin(const std::vector<int>& attrs, const std::vector<std::string>& runs, bool stripped, size_t limit,
                                const DocSet& /*within*/, DocSet& out, bool& complete) {
    return Substrings(attrs, runs, stripped, limit, out, complete);
  }
  // Structure search. The fingerprints may be kept between reads while the
  // index is unchanged; an index without molecules gives none.
  virtual std::shared_ptr<const PackedFingerprints> Fingerprints(FingerprintKind kind) = 0;
  virtual std::optional<std::string> MoleculeData(std::int64_t molecule) = 0;  // RDKit's binary molecule
  // The same fingerprints handed to `visit` run after run, in document order,
  // for one search: an engine may read them a piece at a time instead of
  // holding them all.
  virtual void ScanFingerprints(FingerprintKind kind, const std::function<void(const FingerprintRun&)>& visit) {
    std::shared_ptr<const PackedFingerprints> packed = Fingerprints(kind);
    visit(FingerprintRun{packed->docs.size(), packed->molecules.data(), packed->docs.data(), packed->words.data()});
  }
  // An engine that screens in its database narrows a structure search there
  // instead: the molecules (of documents in `within`, when given, perhaps
  // more) that may hold the query molecule `pattern` (RDKit's binary form;
  // stereo counts when `chiral`; empty when the query has no faithful binary
  // form), by its chemistry cartridge; or by our own screen, of which every
  // molecule holding the pattern has the bits of `screen` (kScreenWords
  // words, for screens of today's layout); or none when the engine does
  // neither (false) and the fingerprints above serve. They go to `take` in
  // pieces in document order (every document of a piece after those of the
  // pieces before), so that the check begins, and the first documents are
  // known, before the last piece is read; the first piece holds about
  // `firstPiece` molecules (0: one piece for all). The engine may read the
  // next piece while `take` checks one.
  using CandidatePieces = std::function<void(std::vector<MoleculeCandidate>)>;
  virtual bool SubstructureCandidates(const std::string& /*pattern*/, bool /*chiral*/, const std::vector<std::uint64_t>& /*screen*/,
                                      const DocSet* /*within*/, size_t /*firstPiece*/, const CandidatePieces& /*take*/) {
    return false;
  }
  // The same for molecules whose Morgan fingerprint (`bits`, bytes as the
  // index keeps them) may reach the Tanimoto `threshold`; a few below it may come too.
  virtual std::optional<std::vector<MoleculeCandidate>> SimilarCandidates(const std::string& /*bits*/, double /*threshold*/,
                                                                          const DocSet* /*within*/) {
    return std::nullopt;
  }
  // The same with case and diacritics kept: `runs` in composed (NFC) form.
  virtual bool CasedSubstrings(const std::vector<int>& attrs, const std::vector<std::string>& runs, size_t limit, DocSet& out,
                               bool& complete) = 0;
  // That look-up among the documents of `within` (sorted), as SubstringsWithin;
  // false, adding nothing, where the engine looks up none among given documents.
  virtual bool CasedSubstringsWithin(const std::vector<int>& /*attrs*/, const std::vector<std::string>& /*runs*/, size_t /*limit*/,
                                     const DocSet& /*within*/, DocSet& /*out*/, bool& /*complete*/) {
    return false;
  }
  // The same look-up, whole, by scanning the attributes' values where the
  // engine keeps them together: for a common run, cheaper than the trigrams.
  // It adds what CasedSubstrings would, or nothing and returns false. With a
  // `judge`, only the documents of values that hold the runs and that it
  // accepts: it is given a whole value, as the document holds it or composed (NFC).
  using ValueJudge = std::function<bool(std::string_view value)>;
  virtual bool ScanCasedSubstrings(const std::vector<int>& /*attrs*/, const std::vector<std::string>& /*runs*/, const ValueJudge* /*judge*/,
                                   DocSet& /*out*/) {
    return false;
  }
  // The same for Substrings (case-folded, and without diacritics when
  // `stripped`), whole: it adds what Substrings would, or nothing and returns false.
  virtual bool ScanFoldedSubstrings(const std::vector<int>& /*attrs*/, const std::vector<std::string>& /*runs*/, bool /*stripped*/,
                                    const ValueJudge* /*judge*/, DocSet& /*out*/) {
    return false;
  }
  // What such a scan of the attributes' values reads, to weigh it against a
  // look-up: their bytes, how many they are, and the highest document among them; none when the
  // engine keeps them for no scan.
  struct ScanSize {
    size_t bytes = 0;
    size_t values = 0;
    std::int64_t lastDocument = 0;
  };
  virtual std::optional<ScanSize> ScannedSize(const std::vector<int>& /*attrs*/) { return std::nullopt; }
  // Calls `visit` with each word (case-folded, as the language splits words;
  // at most kIndexedWordBytes of it) of `attr`'s string values that starts
  // with `prefix`, and its document. False when it stopped at `limit` rows.
  virtual bool WordsWithPrefix(int attr, std::string_view prefix, size_t limit,
                               const std::function<void(std::string_view word, std::int64_t doc)>& visit) = 0;
  // Documents with a string value of one of `attrs` that ends with `suffix`
  // (composed, NFC), case and diacritics kept. False when the engine cannot
  // tell where values end, or `suffix` is too short to look up: then nothing is added.
  virtual bool CasedSuffixes(const std::vector<int>& /*attrs*/, const std::string& /*suffix*/, size_t /*limit*/, DocSet& /*out*/,
                             bool& /*complete*/) {
    return false;
  }
  // The documents of those words of `attr` starting with `prefix` that `wanted`
  // accepts, asked once a distinct word: an engine that can step from word to
  // word reads only the rows of the words wanted. False when it stopped at
  // `limit` rows (a word passed over counts as one).
  virtual bool DocumentsOfWords(int attr, std::string_view prefix, size_t limit,
                                const std::function<bool(std::string_view word)>& wanted, DocSet& out);
  // Whether the words above are kept for `attr`; where they are not, its
  // word searches are narrowed otherwise.
  virtual bool KeepsWordsOf(int /*attr*/) { return true; }

 protected:
  void SetAttributeNames(std::unordered_map<std::string, int> ids, std::string name);

 private:
  std::string name_;
  std::unordered_map<std::string, int> ids_;
  std::unordered_map<int, std::string> names_;
};

struct ImportFailure {
  std::string path;
  std::string reason;
};

struct ImportNotes {
  std::string path;
  std::vector<std::string> notes;
};

// The one writer (the indexer). Every change happens between Begin and Commit.
class IndexWriter {
 public:
  // Creates the index when there is none, private to the user.
  static std::unique_ptr<IndexWriter> Open(const std::filesystem::path& file, std::string& error);
  // For what the writer lists (folders, counts, failures) and no change: a
  // shared index opens so for a role that may only read it.
  static std::unique_ptr<IndexWriter> OpenForListing(const std::filesystem::path& file, std::string& error);
  virtual ~IndexWriter() = default;

  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // Outside a transaction, when the writer is idle: brings what an engine
  // derives from the rows to speed searches (SQLite's packs) up to date, in a
  // transaction of its own, and does next to nothing when it is current. A
  // writer open for long (the watcher) calls it; others get it as they close.
  virtual void Settle() {}
  // Whether the writer stores the substructure screen of a molecule entry;
  // an engine that screens in its database leaves it out, so it need not be made.
  virtual bool KeepsScreens() const { return true; }

  // Adds the document, or replaces the one with the same path.
  virtual void Put(const DocumentRecord& document) = 0;
  virtual bool Remove(const std::string& path) = 0;
  // Calls `visit` with each document at or below `folder` (all when empty).
  virtual void ForEachDocument(const std::string& folder,
                               const std::function<void(const std::string& path, const FileIdentity&, const std::string& family)>& visit) = 0;
  // Calls `visit` with each document at or below `folder` (all when empty),
  // as ForEachDocument does, with the single number its record holds for
  // `attribute` (none when it holds none): both in one reading. `visit` must
  // not change the index.
  virtual void ForEachDocumentWithNumber(
      const std::string& folder, const std::string& attribute,
      const std::function<void(const std::string& path, const FileIdentity&, const std::string& family, std::optional<double> number)>&
          visit) = 0;
  virtual std::optional<FileIdentity> Identity(const std::string& path) = 0;
  virtual std::size_t DocumentCount() = 0;

  virtual void AddRoot(const std::string& path, std::int64_t lastUpdate, std::uint64_t device = 0) = 0;
  virtual bool RemoveRoot(const std::string& path) = 0;
  // The disks found mounted at or below `root` by its last walk (with those
  // recorded before that are away now): they replace those recorded there.
  virtual void SetMountFolders(const std::string& root, const std::vector<MountFolder>& folders) = 0;
  virtual std::vector<MountFolder> MountFoldersBelow(const std::string& root) = 0;
  // This writer's own roots: where several indexers share an index, each keeps
  // (updates, forgets) only the roots it recorded, and AddRoot refuses another's.
  virtual std::vector<RootRecord> Roots() = 0;
  // Every indexer's roots, for reports and for keeping another's documents.
  virtual std::vector<RootRecord> AllRoots() { return Roots(); }
  // The name this writer records its roots under; empty when there is one writer.
  virtual std::string Owner() const { return {}; }

  // For reports: how many documents each family has, and each failed import.
  virtual std::vector<std::pair<std::string, std::size_t>> FamilyCounts() = 0;
  virtual std::vector<ImportFailure> Failures() = 0;
  virtual std::vector<ImportNotes> Notes() = 0;
};

// Paths and folders.
std::string NormalizeFolder(std::string folder);  // without trailing slashes ("/" stays)
bool IsAtOrBelow(std::string_view path, std::string_view folder);  // folder normalized

}  // namespace metadata
