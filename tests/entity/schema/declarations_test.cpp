// The generator refuses broken declarations with a message that names the file, the entity or
// field and what is wrong, so that a bad edit stops the build with something to act on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using dv::testsupport::RunProcess;
using dv::testsupport::TempDir;

// Picks the interpreter for the generator, which runs as a separate process: the system one if it
// exists, otherwise the bare name. The tests put small TOML declarations into a temporary
// directory, run the generator over it, and look at its exit code, its two output streams or the
// files it wrote. The text helpers below build those declarations from shared pieces, so that a
// case spells out only what it is about.
std::string Python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Runs the generator over the declarations in dir; --sql writes to dir/out.
dv::testsupport::RunResult Generate(const TempDir& dir, const std::string& mode) {
  // The -B switch keeps Python from writing bytecode files into the source tree.
  // DV_TEST_SOURCE_DIR has to be a string literal, since it is joined to the path at compile time.
  std::vector<std::string> argv = {
      Python(), "-B", DV_TEST_SOURCE_DIR "/tools/entgen/entgen.py", "--decls", dir.Str(), mode};
  // Only this mode takes a further argument, the file to write. With --list the result comes on
  // standard output.
  if (mode == "--sql") argv.push_back((dir / "out").string());
  return RunProcess(argv);
}

// These keys must stay at the top of the text: in TOML, a key written after a [table] header
// belongs to that table.
const std::string kHead = "entity = \"Thing\"\nschema = \"s\"\ntable = \"things\"\n";
// The last three fields are the ones a main entity with companions must end with, so this block
// goes after a case's own fields. Each entry ends with a comma, which lets it follow other entries
// directly, and TOML allows a comma after the last one.
const std::string kBookkeeping =
    "  { name = \"content_hash\", kind = \"string\", limit = 64 },\n"
    "  { name = \"source_file\", kind = \"string\", limit = 255, flags = [\"optional\"] },\n"
    "  { name = \"created_at\", kind = \"time\", flags = [\"immutable\"], default_now = true },\n"
    "  { name = \"updated_at\", kind = \"time\", default_now = true, update_default_now = true },\n"
    "  { name = \"deleted_at\", kind = \"time\", flags = [\"optional\", \"nillable\"] },\n";

// The tail follows the closed field list. It may hold more top-level keys, such as indexes or
// edges, or open tables such as [archive], but top-level keys have to come before the first table.
std::string WithFields(const std::string& fields, const std::string& tail = "") {
  return kHead + "fields = [\n" + fields + "]\n" + tail;
}

// A family whose rows the sync engine writes from a record of these data fields.
std::string Family(const std::string& data, const std::string& head = "") {
  // The head is inserted before the field list and any table, so it can only carry top-level keys,
  // such as the geometry. The archive table stays empty, and the change log gets only the limit it
  // requires.
  return kHead + head + "record = true\nfields = [\n" + data + kBookkeeping +
         "]\n[archive]\n[changelog]\nnatural_key_limit = 8\n";
}

// Each case is a declaration with something wrong, paired with a part of the message expected for
// it.
TEST(Declarations, BrokenOnesAreRefusedWithWhatIsWrong) {
  struct Case {
    std::string toml;
    // Looked for anywhere in standard error, so it can leave out the parts that do not matter,
    // such as the file name or the list of allowed values.
    std::string message;
  };
  // Most cases are short enough to read directly. The entry with no comma between name and kind is
  // a TOML syntax error, so only the file name is expected and not the parser's wording. The case
  // about content_hash splits the bookkeeping text at its first closing brace, which turns "limit
  // = 64 }" into "limit = 64, source_column = "H" }" and leaves the other fields as they are.
  const std::vector<Case> cases = {
      {WithFields("  { name = \"a\", kind = \"string\" },\n"),
       "thing.toml: Thing: field a: a string field needs its limit"},
      {WithFields("  { name = \"a\", kind = \"strng\" },\n"), "field a: kind 'strng' is none of"},
      {WithFields("  { name = \"a\", kind = \"int\", flags = [\"nillable\"] },\n"),
       "field a: nillable needs optional"},
      {WithFields("  { name = \"a\", kind = \"int\", limit = 4 },\n"),
       "field a: only a string field has a limit"},
      {WithFields("  { name = \"a\", kind = \"bool\", default = \"yes\" },\n"),
       "field a: a bool field cannot have the default 'yes'"},
      {WithFields("  { name = \"a\", kind = \"enum\", values = [\"x\"], default = \"y\" },\n"),
       "field a: default 'y' is not among the values"},
      {WithFields("  { name = \"a\", kind = \"json\" },\n"),
       "field a: a json field names its value type"},
      {WithFields("  { name = \"A\", kind = \"int\" },\n"), "field name 'A' must be snake_case"},
      {WithFields("  { name = \"a\", kind = \"int\" },\n  { name = \"a\", kind = \"int\" },\n"),
       "Thing: field names repeat"},
      {WithFields("  { name = \"id\", kind = \"int\" },\n"),
       "id is given to every entity and never declared"},
      {WithFields("  { name = \"a\", kind = \"int\" },\n",
                  "indexes = [ { columns = [\"nope\"] } ]\n"),
       "Thing: index on unknown column nope"},
      {WithFields("  { name = \"a\", kind = \"string\", limit = 10 },\n",
                  "column_sizes = { a = 4 }\n"),
       "field a: a column is never narrower than its declared limit"},
      {WithFields("  { name = \"a\", kind = \"int\" },\n",
                  "[archive]\n[changelog]\nnatural_key_limit = 8\n"),
       "Thing: a main entity ends with created_at, updated_at and deleted_at"},
      {WithFields(kBookkeeping, "[archive]\n"),
       "a family has both an archive and a change log, or neither"},
      {WithFields(kBookkeeping,
                  "[archive]\ndrop = [\"nope\"]\n[changelog]\nnatural_key_limit = 8\n"),
       "Thing: archive: nope is no field of Thing"},
      {WithFields(kBookkeeping, "[archive]\n[changelog]\n"),
       "Thing: changelog: natural_key_limit is required"},
      {WithFields("  { name = \"a\", kind = \"int\" },\n",
                  "edges = [ { name = \"e\", to = \"Nope\" } ]\n"),
       "Thing: edge e: unknown entity Nope"},
      {WithFields("  { name = \"a\", kind = \"int\" },\n", "indexes = [ { unique = true } ]\n"),
       "Thing: bad index {'unique': True}: give its columns"},
      {WithFields("  { name = \"a\", kind = \"int\" },\n", "edges = [ { to = \"Thing\" } ]\n"),
       "Thing: bad edge {'to': 'Thing'}: give its name"},
      {WithFields("  { name = \"a\", kind = \"int\", source_column = \"\" },\n"),
       "field a: source_column '' must be a non-empty printable name"},
      {WithFields("  { name = \"a\", kind = \"int\", source_column = 7 },\n"),
       "field a: source_column 7 must be"},
      {WithFields("  { name = \"a\", kind = \"int\", source_column = \"A\" },\n"
                  "  { name = \"b\", kind = \"int\", source_column = \"A\" },\n"),
       "Thing: two fields name the same source_column"},
      {WithFields(kBookkeeping,
                   "[archive]\nreplace = [ { name = \"content_hash\", kind = \"text\", "
                   "source_column = \"H\" } ]\n[changelog]\nnatural_key_limit = 8\n"),
       "archive: field content_hash: only the main entity reads a source"},
      {kHead + "fields = [ { name = \"a\" kind = \"int\" } ]\n", "thing.toml: "},
      // Records: only where the sync engine writes the rows, and then consistent.
      {WithFields("  { name = \"a\", kind = \"int\", source_column = \"A\", hash = 1 },\n"),
       "Thing: field a: source_at, source_as, hash and hash_text belong to a record (record = "
       "true)"},
      {kHead + "record = true\nfields = [ { name = \"a\", kind = \"int\" } ]\n",
       "Thing: a record is written into a family with companions"},
      {Family("  { name = \"a\", kind = \"int\", hash = 1 },\n"
              "  { name = \"b\", kind = \"int\", hash = 3 },\n"),
       "Thing: the hash positions [1, 3] must run from 1 without gaps or repeats"},
      {Family("  { name = \"a\", kind = \"int\", source_column = \"x\", source_as = \"date\" "
              "},\n"),
       "Thing: field a: only a time field read from a source column is read as a date"},
      {Family("  { name = \"a\", kind = \"json\", json = \"map\" },\n"),
       "Thing: field a: a json field cannot be part of a record"},
      {Family("  { name = \"a\", kind = \"int\", source_column = \"x\", source_at = 2 },\n"),
       "Thing: the source places [2] repeat or lie beyond the 1 source columns"},
      {kHead + "record = true\nfields = [\n  { name = \"a\", kind = \"int\" },\n" +
           kBookkeeping.substr(0, kBookkeeping.find(" },")) + ", source_column = \"H\"" +
           kBookkeeping.substr(kBookkeeping.find(" },")) +
           "]\n[archive]\n[changelog]\nnatural_key_limit = 8\n",
       "Thing: field content_hash: only a data field of a record has a source column or a hash "
       "position"},
      {Family("  { name = \"a\", kind = \"float64\", hash_text = \"long\" },\n"),
       "field a: hash_text 'long' is none of ('shortest',)"},
      {"schema = \"s\"\ntable = \"t\"\n", "thing.toml: entity is required"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, because the generator reads the declarations of the whole
    // directory and one left over would be reported as well.
    TempDir dir;
    dir.Write("thing.toml", c.toml);
    // Listing is enough here: the declarations are checked in this mode too, and it needs no
    // output path.
    auto r = Generate(dir, "--list");
    EXPECT_EQ(r.exit_code, 1) << c.toml;
    EXPECT_NE(r.err.find(c.message), std::string::npos)
        << "wanted: " << c.message << "\ngot: " << r.err;
    // A refused declaration must print no list at all, so that a caller reading standard output
    // does not take a partial one for the result.
    EXPECT_TRUE(r.out.empty());
  }
}

// Both files share the same head and so declare Thing, with different fields. The message has to
// name the second file, b.toml.
TEST(Declarations, AnEntityIsDeclaredOnce) {
  TempDir dir;
  dir.Write("a.toml", WithFields("  { name = \"a\", kind = \"int\" },\n"));
  dir.Write("b.toml", WithFields("  { name = \"b\", kind = \"int\" },\n"));
  auto r = Generate(dir, "--list");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("b.toml: entity Thing is declared twice"), std::string::npos) << r.err;
}

// One declaration with an archive and a change log produces three entities. The list shows their
// headers, and the SQL shows how the companions' tables differ from the main one.
TEST(Declarations, AFamilyBringsItsCompanions) {
  TempDir dir;
  dir.Write(
      "thing.toml",
      WithFields("  { name = \"key\", kind = \"string\", limit = 8, flags = [\"unique\"] },\n" +
                     kBookkeeping,
                 "[archive]\n[changelog]\nnatural_key_limit = 8\n"));
  auto r = Generate(dir, "--list");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The line break in the text makes sure that the listed path ends there.
  EXPECT_NE(r.out.find("entity/thing/thing.h\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("entity/thingarchive/thingarchive.h\n"), std::string::npos);
  EXPECT_NE(r.out.find("entity/thingchangelog/thingchangelog.h\n"), std::string::npos);
  r = Generate(dir, "--sql");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string sql = dv::testsupport::ReadFile(dir / "out");
  // The archive table has its own id and then original_id, ahead of the copied fields. The limit
  // of 8 becomes character varying(8), and key, which is not optional, becomes NOT NULL.
  EXPECT_NE(
      sql.find(
          "CREATE TABLE s.things_archive (\n    id bigint GENERATED BY DEFAULT AS IDENTITY "
          "(START WITH 1 INCREMENT BY 1),\n    original_id bigint NOT NULL,\n    key character "
          "varying(8) NOT NULL,\n"),
      std::string::npos)
      << sql;
  // The unique flag on key turns into a separate unique index on the main table, named after the
  // table and the column.
  EXPECT_NE(sql.find("CREATE UNIQUE INDEX things_key_key ON s.things (key);"), std::string::npos);
  EXPECT_NE(
      sql.find("CREATE INDEX thingchangelog_natural_key ON s.things_changelog (natural_key);"),
      std::string::npos);
}

// A record's header: the record with its geometry, the field table in column order with the
// hash positions (declared order, the geometry last, when no field has one), the source's field
// table in the order of the source's columns; the entity header gets no text row for them.
TEST(Declarations, ARecordListsItsFieldsOnce) {
  TempDir dir;
  // The three fields are chosen to differ. Only key and size name a source column, so code belongs
  // to the record but not to the source's fields. Places in the source count from 1: size asks for
  // place 1 and so comes before key in the source table, although it is declared after it.
  dir.Write("thing.toml",
            Family("  { name = \"key\", kind = \"string\", limit = 8, flags = [\"unique\"], "
                   "source_column = \"KEY\" },\n"
                   "  { name = \"size\", kind = \"float64\", flags = [\"optional\", "
                   "\"nillable\"], source_column = \"SIZE\", source_at = 1, hash_text = "
                   "\"shortest\" },\n"
                   "  { name = \"code\", kind = \"string\", limit = 4 },\n",
                   "geometry = { kind = \"point\", srid = 3006 }\n"));
  auto r = Generate(dir, "--list");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("entity/thing/record.h\n"), std::string::npos) << r.out;
  // Only the main entity has a record, so its archive must not list such a header.
  EXPECT_EQ(r.out.find("entity/thingarchive/record.h"), std::string::npos) << r.out;
  // Called directly and not through Generate, because writing the generated files needs --out with
  // a directory.
  r = RunProcess({Python(), "-B", DV_TEST_SOURCE_DIR "/tools/entgen/entgen.py", "--decls",
                  dir.Str(), "--out", (dir / "gen").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string h = dv::testsupport::ReadFile(dir / "gen" / "entity" / "thing" / "record.h");
  // These pieces are compared exactly, spaces and line breaks included, so a change in the
  // generator's layout has to be repeated here. No field gives a hash position, so key, size and
  // code get 1, 2 and 3 in declared order and the geometry takes 4. The nillable size is an
  // optional double and is reached through opt_real, while the strings use text.
  for (const char* line : {
           "struct SourceFields {\n  std::string key;\n  std::optional<double> size;\n};",
           "struct Record : SourceFields {\n  std::string code;\n  // The point;",
           "  static constexpr int kGeometryHash = 4;",
           "    {.field = &kFields[0], .member = {.text = &Record::key}, .hash = 1, "
           ".source_column = \"KEY\"},",
           "    {.field = &kFields[1], .member = {.opt_real = &Record::size}, .hash = 2, "
           ".hash_text = schema::HashText::kShortest, .source_column = \"SIZE\"},",
           "    {.field = &kFields[2], .member = {.text = &Record::code}, .hash = 3},",
           "kSourceFields{{\n    {.field = &kFields[1], .member = {.opt_real = "
           "&SourceFields::size}",
       }) {
    // Prints the missing piece and the whole header, since the reason is usually a small
    // difference in the text.
    EXPECT_NE(h.find(line), std::string::npos) << line << "\n" << h;
  }
  const std::string entity = dv::testsupport::ReadFile(dir / "gen" / "entity" / "thing" / "thing.h");
  EXPECT_EQ(entity.find("SourceRow"), std::string::npos);
}

}  // namespace
