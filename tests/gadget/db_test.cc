// The device-model database lookups, run against the sample rows plus
// fixture rows (NULL texts, empty families, orphan rows) packed as
// gadget/gadget.db; failures of the connection itself, and hostile databases
// that could keep a lookup running, run in a child process.
#include "base/gadget/db.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "base/gadget/android_model.h"
#include "base/gadget/cpu_model.h"
#include "base/gadget/ios_model.h"
#include "base/gadget/mac_model.h"
#include "base/gadget/model.h"
#include "base/gadget/testing.h"
#include "gtest/gtest.h"
#include "support/build_paths.h"
#include "support/fixture_archive.h"
#include "support/sample_archive.h"

namespace {

using gadget::AndroidModel;
using gadget::CPUModel;
using gadget::iOSModel;
using gadget::MacModel;
using gadget::Model;

// Rows beside the sample rows; ids from 1001 on, names that no sample row
// uses.
constexpr char kFixtureRows[] = R"sql(
INSERT INTO processors VALUES
  (1001, NULL, NULL, NULL, 2, 4, 1000, NULL, NULL),
  (1002, 'Fixture Blank Family A', 'a', '', 1, 1, 1, 'a', 'a'),
  (1003, 'Fixture Blank Family B', 'b', '', 1, 1, 1, 'b', 'b'),
  (1004, 'Fixture Null Family', 'c', NULL, 1, 1, 1, 'c', 'c'),
  (1005, 'Fixture Padded', 'd', 'Fixture Padded', 4, 8, 2000, 'Padded Lake', 'BGA1');
INSERT INTO processor_identifiers VALUES
  (1001, 'Fixture Null Texts'),
  (1005, 'Fixture Padded Brand');
INSERT INTO macs VALUES
  (1001, NULL, NULL, 'Fixture Mac Family', 'FixtureMac1,1', 1005),
  (1002, 'Fixture Orphan Mac', 'no processor row', 'Fixture Mac Family', 'FixtureMac1,2', 9999);
INSERT INTO ios_devices VALUES
  (1001, 'Fixture iPhone Without Identifiers', 'x', 'Fixture iOS', 'Chip', 1000),
  (1002, NULL, NULL, 'Fixture iOS', NULL, 1234);
INSERT INTO ios_device_identifiers VALUES (1002, 'FixturePhone1,1');
INSERT INTO android_devices VALUES
  (1001, 'Fixture Phone Any Board', 'any', 'Fixture Android', 45, 2000),
  (1002, 'Fixture Phone Null Board', 'null', 'Fixture Android', 45, 2000),
  (1003, NULL, NULL, NULL, 1001, 0);
INSERT INTO android_device_identifiers VALUES
  (1001, 'FixtureAnyBoard', ''),
  (1002, 'FixtureNullBoard', NULL),
  (1003, 'FixtureNullTexts', 'board');
)sql";

std::string source_file(const std::string& relative) {
  return testing_support::read_file(testing_support::source_dir() + "/" +
                                    relative);
}

// Loads the sample archive first (so that a later load of it is a no-op),
// then the fixture database over its gadget/gadget.db, before any test can
// open the connection.
// The fixture database's bytes, for tests that serve another database for
// a while.
std::string& fixture_database() {
  static std::string* bytes = new std::string;
  return *bytes;
}

// Serves `db` as gadget/gadget.db on a fresh connection.
void serve_database(const std::string& db) {
  testing_support::load_fixture_archive({{"gadget/gadget.db", db}});
  gadget::reset_database_for_testing();
}

class GadgetDatabaseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    testing_support::load_sample_archive();
    fixture_database() = testing_support::make_database(
        source_file("resources/gadget/schema.sql") +
        source_file("resources/gadget/seed.sql") + kFixtureRows);
    serve_database(fixture_database());
  }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new GadgetDatabaseEnvironment);

std::set<int> ids_of(const std::vector<std::shared_ptr<Model>>& models) {
  std::set<int> ids;
  for (const auto& model : models)
    ids.insert(model->id);
  return ids;
}

TEST(CPUModelTest, BrandLookupTrimsBlanksTabsAndLineBreaks) {
  const char* kBrands[] = {
      "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz",
      "   Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz",
      "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz   ",
      "\t Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz\n",
      "\r\n\tIntel(R) Core(TM) i7-8700K CPU @ 3.70GHz \r\n",
  };
  for (size_t n = 0; n < std::size(kBrands); ++n) {
    SCOPED_TRACE(testing::Message() << n << ": \"" << kBrands[n] << "\"");
    const std::shared_ptr<CPUModel> cpu =
        CPUModel::lookup(std::string(kBrands[n]));
    ASSERT_NE(nullptr, cpu);
    EXPECT_EQ(3, cpu->id);
    EXPECT_EQ("Intel Core i7-8700K", cpu->name);
    EXPECT_EQ("6 cores, 12 threads, 3.7 GHz", cpu->description);
    EXPECT_EQ("Core i7", cpu->family);
    EXPECT_EQ(6, cpu->cores);
    EXPECT_EQ(12, cpu->threads);
    EXPECT_EQ(3700, cpu->frequency);
    EXPECT_EQ("Coffee Lake", cpu->codename);
    EXPECT_EQ("LGA1151", cpu->package);
    EXPECT_EQ("processor", cpu->platform());
    EXPECT_EQ("processors", cpu->table());
  }
}

TEST(CPUModelTest, BrandLookupMisses) {
  const char* kBrands[] = {
      "",
      "   \t\r\n",
      "intel(r) core(tm) i7-8700k cpu @ 3.70ghz",    // case matters
      "Intel(R) Core(TM) i7-8700K CPU @ 3.70GHz\v",  // only blank, tab, CR, LF
                                                     // are trimmed
      "Intel(R) Core(TM) i7-8700K",
      "'; DROP TABLE processors; --",
  };
  for (size_t n = 0; n < std::size(kBrands); ++n) {
    SCOPED_TRACE(testing::Message() << n << ": \"" << kBrands[n] << "\"");
    EXPECT_EQ(nullptr, CPUModel::lookup(std::string(kBrands[n])));
  }
  // The last one was bound as a value, never run.
  EXPECT_NE(nullptr, CPUModel::lookup(3));
}

TEST(CPUModelTest, HostAndCommonBrands) {
  struct BrandCase {
    const char* brand;
    const char* name;
  };
  const BrandCase kCases[] = {
      {"Intel(R) Xeon(R) Processor", "Intel Xeon"},
      {"AMD EPYC Processor", "AMD EPYC"},
      {"12th Gen Intel(R) Core(TM) i9-12900K", "Intel Core i9-12900K"},
      {"AMD Ryzen 9 5950X 16-Core Processor", "AMD Ryzen 9 5950X"},
      {"Intel(R) Xeon(R) CPU E5-2690 v4 @ 2.60GHz", "Intel Xeon E5-2690 v4"},
      {"Apple M1", "Apple M1"},
  };
  for (size_t n = 0; n < std::size(kCases); ++n) {
    SCOPED_TRACE(testing::Message() << n << ": " << kCases[n].brand);
    const auto cpu = CPUModel::lookup(std::string(kCases[n].brand));
    ASSERT_NE(nullptr, cpu);
    EXPECT_EQ(kCases[n].name, cpu->name);
  }
}

TEST(CPUModelTest, ByIdAndNullTexts) {
  EXPECT_EQ(nullptr, CPUModel::lookup(0));
  EXPECT_EQ(nullptr, CPUModel::lookup(-1));
  EXPECT_EQ(nullptr, CPUModel::lookup(123456));

  const auto cpu = CPUModel::lookup(1001);
  ASSERT_NE(nullptr, cpu);
  EXPECT_EQ(1001, cpu->id);
  EXPECT_EQ("", cpu->name);
  EXPECT_EQ("", cpu->description);
  EXPECT_EQ("", cpu->family);
  EXPECT_EQ("", cpu->codename);
  EXPECT_EQ("", cpu->package);
  EXPECT_EQ(2, cpu->cores);
  EXPECT_EQ(4, cpu->threads);
  EXPECT_EQ(1000, cpu->frequency);

  const auto by_brand = CPUModel::lookup(std::string(" Fixture Null Texts "));
  ASSERT_NE(nullptr, by_brand);
  EXPECT_EQ(1001, by_brand->id);
}

TEST(CPUModelTest, LookupsMakeIndependentObjects) {
  const auto first = CPUModel::lookup(3);
  const auto second = CPUModel::lookup(3);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first.get(), second.get());
  first->name = "changed";
  EXPECT_EQ("Intel Core i7-8700K", second->name);
}

TEST(MacModelTest, ByModelAndBrand) {
  const std::string kModel = "MacBookPro15,1";
  struct MacCase {
    const char* brand;
    int expected_id;  // 0: none
  };
  const MacCase kCases[] = {
      {"Intel(R) Core(TM) i7-8750H CPU @ 2.20GHz", 2},
      {"Intel(R) Core(TM) i9-8950HK CPU @ 2.90GHz", 3},
      {"   Intel(R) Core(TM) i7-8750H CPU @ 2.20GHz  ",
       2},  // spaces: trimmed by the query
      {"\tIntel(R) Core(TM) i7-8750H CPU @ 2.20GHz", 0},  // tabs are not
      {"Intel(R) Core(TM) i7-8750H CPU @ 2.20GHz\n", 0},  // nor line breaks
      {"Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz",
       0},  // another Mac's processor
      {"", 0},
  };
  for (size_t n = 0; n < std::size(kCases); ++n) {
    SCOPED_TRACE(testing::Message() << n << ": \"" << kCases[n].brand << "\"");
    const auto mac = MacModel::lookup(kModel, std::string(kCases[n].brand));
    if (kCases[n].expected_id == 0) {
      EXPECT_EQ(nullptr, mac);
      continue;
    }
    ASSERT_NE(nullptr, mac);
    EXPECT_EQ(kCases[n].expected_id, mac->id);
    EXPECT_EQ("MacBook Pro (15-inch, 2018)", mac->name);
    EXPECT_EQ("MacBook Pro", mac->family);
  }
  const auto mac = MacModel::lookup(
      kModel, std::string("Intel(R) Core(TM) i7-8750H CPU @ 2.20GHz"));
  ASSERT_NE(nullptr, mac);
  EXPECT_EQ("Intel Core i7-8750H", mac->processor_name);
  EXPECT_EQ("2.2 GHz 6-core Intel Core i7", mac->description);
  EXPECT_EQ("mac", mac->platform());
  EXPECT_EQ("macs", mac->table());
  EXPECT_EQ(nullptr,
            MacModel::lookup(
                std::string("MacBookPro15,9"),
                std::string("Intel(R) Core(TM) i7-8750H CPU @ 2.20GHz")));
}

TEST(MacModelTest, ByModelAndById) {
  const auto by_model = MacModel::lookup(std::string("MacPro7,1"));
  ASSERT_NE(nullptr, by_model);
  EXPECT_EQ(13, by_model->id);
  EXPECT_EQ("Mac Pro (2019)", by_model->name);
  EXPECT_EQ("Intel Xeon W-3245", by_model->processor_name);

  // Several rows share this identifier; the first one the engine yields.
  const auto shared = MacModel::lookup(std::string("MacBookPro15,1"));
  ASSERT_NE(nullptr, shared);
  EXPECT_EQ("MacBook Pro (15-inch, 2018)", shared->name);

  const auto by_id = MacModel::lookup(5);
  ASSERT_NE(nullptr, by_id);
  EXPECT_EQ("MacBook Pro (16-inch, 2019)", by_id->name);
  EXPECT_EQ("Intel Core i9-9880H", by_id->processor_name);

  EXPECT_EQ(nullptr, MacModel::lookup(std::string("macpro7,1")));
  EXPECT_EQ(nullptr, MacModel::lookup(std::string("")));
  // A Mac whose processor row is missing is not found by id.
  EXPECT_EQ(nullptr, MacModel::lookup(1002));

  const auto null_texts = MacModel::lookup(1001);
  ASSERT_NE(nullptr, null_texts);
  EXPECT_EQ("", null_texts->name);
  EXPECT_EQ("", null_texts->description);
  EXPECT_EQ("Fixture Padded", null_texts->processor_name);
}

TEST(iOSModelTest, Lookups) {
  const auto phone = iOSModel::lookup(std::string("iPhone13,2"));
  ASSERT_NE(nullptr, phone);
  EXPECT_EQ(2, phone->id);
  EXPECT_EQ("iPhone 12", phone->name);
  EXPECT_EQ("iPhone", phone->family);
  EXPECT_EQ("Apple A14 Bionic", phone->processor_name);
  EXPECT_EQ(3100, phone->processor_frequency);
  EXPECT_EQ("ios", phone->platform());
  EXPECT_EQ("ios_devices", phone->table());

  // Any of a device's identifiers finds it; by id it is returned once.
  for (const char* identifier :
       {"iPad13,4", "iPad13,5", "iPad13,6", "iPad13,7"}) {
    SCOPED_TRACE(identifier);
    const auto pad = iOSModel::lookup(std::string(identifier));
    ASSERT_NE(nullptr, pad);
    EXPECT_EQ(7, pad->id);
  }
  const auto pad = iOSModel::lookup(7);
  ASSERT_NE(nullptr, pad);
  EXPECT_EQ("iPad Pro (11-inch) (3rd generation)", pad->name);

  // No identifier row: not found, even by id.
  EXPECT_EQ(nullptr, iOSModel::lookup(1001));
  EXPECT_EQ(nullptr, iOSModel::lookup(std::string("iphone13,2")));

  const auto null_texts = iOSModel::lookup(std::string("FixturePhone1,1"));
  ASSERT_NE(nullptr, null_texts);
  EXPECT_EQ("", null_texts->name);
  EXPECT_EQ("", null_texts->processor_name);
  EXPECT_EQ(1234, null_texts->processor_frequency);
}

TEST(AndroidModelTest, ModelAndMotherboard) {
  struct AndroidCase {
    const char* model;
    const char* motherboard;
    int expected_id;  // 0: none
  };
  const AndroidCase kCases[] = {
      {"SM-G991B", "exynos2100", 3},
      {"SM-G991U", "lahaina", 4},
      {"SM-G991B", "some-other-board", 3},  // falls back to the any-board row
      {"SM-G991B", "", 3},
      {"FixtureAnyBoard", "anything", 1001},
      {"FixtureAnyBoard", "", 1001},
      {"FixtureNullBoard", "", 0},  // a NULL motherboard never matches
      {"FixtureNullBoard", "x", 0},
      {"No Such Phone", "panther", 0},
      {"sm-g991b", "exynos2100", 0},
  };
  for (size_t n = 0; n < std::size(kCases); ++n) {
    const AndroidCase& c = kCases[n];
    SCOPED_TRACE(testing::Message()
                 << n << ": " << c.model << " on " << c.motherboard);
    const auto device =
        AndroidModel::lookup(std::string(c.model), std::string(c.motherboard));
    if (c.expected_id == 0) {
      EXPECT_EQ(nullptr, device);
      continue;
    }
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(c.expected_id, device->id);
  }

  const auto pixel =
      AndroidModel::lookup(std::string("Pixel 7 Pro"), std::string("cheetah"));
  ASSERT_NE(nullptr, pixel);
  EXPECT_EQ("Google Pixel 7 Pro", pixel->name);
  EXPECT_EQ("Pixel", pixel->family);
  EXPECT_EQ("Google Tensor G2", pixel->processor_name);
  EXPECT_EQ("android", pixel->platform());
  EXPECT_EQ("android_devices", pixel->table());
}

TEST(AndroidModelTest, ByIdAndNullTexts) {
  const auto galaxy = AndroidModel::lookup(5);
  ASSERT_NE(nullptr, galaxy);
  EXPECT_EQ("Samsung Galaxy S23", galaxy->name);
  EXPECT_EQ("Qualcomm Snapdragon 8 Gen 2", galaxy->processor_name);
  EXPECT_EQ(nullptr, AndroidModel::lookup(999));

  const auto null_texts = AndroidModel::lookup(1003);
  ASSERT_NE(nullptr, null_texts);
  EXPECT_EQ("", null_texts->name);
  EXPECT_EQ("", null_texts->description);
  EXPECT_EQ("", null_texts->family);
  EXPECT_EQ("", null_texts->processor_name);
}

TEST(ModelTest, LookupByPlatform) {
  struct PlatformCase {
    const char* platform;
    int id;
    const char* expected_name;  // null: none
  };
  const PlatformCase kCases[] = {
      {"ios", 2, "iPhone 12"},
      {"android", 1, "Google Pixel 7"},
      {"processor", 3, "Intel Core i7-8700K"},
      {"mac", 13, "Mac Pro (2019)"},
      {"mac", 9999, nullptr},
      {"Mac", 13, nullptr},
      {"macs", 13, nullptr},
      {"IOS", 2, nullptr},
      {"processors", 3, nullptr},
      {"cpu", 3, nullptr},
      {"", 3, nullptr},
      {"mac ", 13, nullptr},
  };
  for (size_t n = 0; n < std::size(kCases); ++n) {
    const PlatformCase& c = kCases[n];
    SCOPED_TRACE(testing::Message()
                 << n << ": \"" << c.platform << "\" " << c.id);
    const std::shared_ptr<Model> model = Model::lookup(c.platform, c.id);
    if (!c.expected_name) {
      EXPECT_EQ(nullptr, model);
      continue;
    }
    ASSERT_NE(nullptr, model);
    EXPECT_EQ(c.platform, model->platform());
    EXPECT_EQ(c.id, model->id);
    EXPECT_EQ(c.expected_name, model->name);
  }
}

TEST(ModelTest, Similar) {
  struct SimilarCase {
    std::shared_ptr<Model> model;
    std::set<int> expected_ids;
  };
  const SimilarCase kCases[] = {
      {MacModel::lookup(1), {1, 2, 3, 4, 5, 6, 7, 17}},
      {CPUModel::lookup(29), {29, 33}},
      {iOSModel::lookup(8), {8}},
      {AndroidModel::lookup(1), {1, 2}},
      // An empty family matches empty families only, never NULL.
      {CPUModel::lookup(1002), {1002, 1003}},
      // Rows whose by-id lookup finds nothing are skipped.
      {MacModel::lookup(1001), {1001}},
      {iOSModel::lookup(1002), {1002}},
  };
  for (size_t n = 0; n < std::size(kCases); ++n) {
    SCOPED_TRACE(n);
    ASSERT_NE(nullptr, kCases[n].model);
    const auto similar = kCases[n].model->similar();
    EXPECT_EQ(kCases[n].expected_ids, ids_of(similar));
    EXPECT_EQ(kCases[n].expected_ids.size(), similar.size());
    for (const auto& model : similar) {
      EXPECT_EQ(kCases[n].model->platform(), model->platform());
      EXPECT_EQ(kCases[n].model->family, model->family);
      EXPECT_NE(kCases[n].model.get(), model.get());
    }
  }

  // A processor with a NULL family reads it as empty text, so it finds the
  // empty-family rows, but never itself.
  const auto null_family = CPUModel::lookup(1004);
  ASSERT_NE(nullptr, null_family);
  EXPECT_EQ((std::set<int>{1002, 1003}), ids_of(null_family->similar()));
}

// The statements the lookups send, as the engine saw them: the SQL text and
// the text with its parameters bound.
class StatementRecorder {
 public:
  StatementRecorder() {
    sqlite3_trace_v2(gadget::database(), SQLITE_TRACE_STMT,
                     &StatementRecorder::record, this);
  }
  ~StatementRecorder() {
    sqlite3_trace_v2(gadget::database(), 0, nullptr, nullptr);
  }

  std::vector<std::string> sql;
  std::vector<std::string> expanded;

 private:
  static int record(unsigned, void* context, void* statement, void*) {
    auto* self = static_cast<StatementRecorder*>(context);
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    self->sql.push_back(sqlite3_sql(stmt));
    char* expanded = sqlite3_expanded_sql(stmt);
    self->expanded.push_back(expanded ? expanded : "");
    sqlite3_free(expanded);
    return 0;
  }
};

TEST(ModelTest, SendsTheExactStatements) {
  const std::string kIos =
      "SELECT ios_devices.id  , ios_devices.name  , ios_devices.description  , "
      "ios_devices.family  , ios_devices.processor_name  , "
      "ios_devices.processor_frequency FROM "
      "ios_devices JOIN ios_device_identifiers WHERE "
      "ios_device_identifiers.ios_device_id = "
      "ios_devices.id AND ";
  const std::string kMac =
      "SELECT macs.id  , macs.name  , macs.description  , macs.family  , "
      "processors.name FROM macs JOIN processors ";
  const std::string kAndroid =
      "SELECT android_devices.id   , android_devices.name   , "
      "android_devices.description   , "
      "android_devices.family   , processors.name   , processors.cores   , "
      "android_devices.processor_frequency FROM android_devices JOIN "
      "android_device_identifiers "
      "ON android_devices.id = android_device_identifiers.android_device_id "
      "JOIN processors ON "
      "android_devices.processor_id = processors.id WHERE ";
  const std::string kCpu =
      "SELECT processors.id  , processors.name  , processors.description  , "
      "processors.family  , "
      "processors.cores  , processors.threads  , processors.frequency  , "
      "processors.codename  , "
      "processors.package FROM processors ";
  struct StatementCase {
    std::function<void()> lookup;
    std::string sql;
    std::string
        expanded_tail;  // the end of the statement with its values bound
  };
  const StatementCase kCases[] = {
      {[] { iOSModel::lookup(std::string("iPhone13,2")); },
       kIos + "ios_device_identifiers.model = ?;",
       "ios_device_identifiers.model = 'iPhone13,2';"},
      {[] { iOSModel::lookup(2); }, kIos + "ios_devices.id = ?;",
       "ios_devices.id = 2;"},
      {[] { MacModel::lookup(13); },
       kMac + "ON macs.processor_id = processors.id WHERE macs.id = ?;",
       "macs.id = 13;"},
      {[] { MacModel::lookup(std::string("MacPro7,1")); },
       kMac + "ON macs.processor_id = processors.id WHERE macs.model = ?;",
       "macs.model = 'MacPro7,1';"},
      {[] {
         MacModel::lookup(std::string("MacPro7,1"), std::string(" Brand "));
       },
       kMac + "JOIN processor_identifiers WHERE macs.processor_id = "
              "processors.id  AND "
              "processor_identifiers.processor_id = processors.id  AND "
              "macs.model = ?  AND "
              "processor_identifiers.cpu_brand = trim(?);",
       "macs.model = 'MacPro7,1'  AND processor_identifiers.cpu_brand = trim(' "
       "Brand ');"},
      {[] {
         AndroidModel::lookup(std::string("Pixel 7"), std::string("panther"));
       },
       kAndroid + "android_device_identifiers.model = ? AND "
                  "android_device_identifiers.motherboard = ?;",
       "android_device_identifiers.model = 'Pixel 7' AND "
       "android_device_identifiers.motherboard = "
       "'panther';"},
      {[] { AndroidModel::lookup(3); }, kAndroid + "android_devices.id = ?;",
       "android_devices.id = 3;"},
      {[] { CPUModel::lookup(3); }, kCpu + "WHERE processors.id = ?;",
       "processors.id = 3;"},
      {[] { CPUModel::lookup(std::string("\t Brand \n")); },
       kCpu + "JOIN processor_identifiers WHERE "
              "processor_identifiers.processor_id = processors.id "
              "AND processor_identifiers.cpu_brand = ?;",
       "processor_identifiers.cpu_brand = 'Brand';"},
  };
  for (size_t n = 0; n < std::size(kCases); ++n) {
    SCOPED_TRACE(n);
    StatementRecorder recorder;
    kCases[n].lookup();
    ASSERT_EQ(1u, recorder.sql.size());
    EXPECT_EQ(kCases[n].sql, recorder.sql[0]);
    const std::string& expanded = recorder.expanded[0];
    const std::string& tail = kCases[n].expanded_tail;
    ASSERT_GE(expanded.size(), tail.size()) << expanded;
    EXPECT_EQ(tail, expanded.substr(expanded.size() - tail.size()));
  }

  {
    // The Android lookup steps again with the empty motherboard when the
    // first try finds nothing.
    StatementRecorder recorder;
    EXPECT_EQ(nullptr,
              AndroidModel::lookup(std::string("Nope"), std::string("board")));
    ASSERT_EQ(2u, recorder.expanded.size());
    EXPECT_NE(std::string::npos,
              recorder.expanded[0].find("motherboard = 'board';"));
    EXPECT_NE(std::string::npos,
              recorder.expanded[1].find("motherboard = '';"));
  }
  {
    // similar(): the family query, then one by-id lookup per row.
    const auto mac = MacModel::lookup(13);
    ASSERT_NE(nullptr, mac);
    StatementRecorder recorder;
    mac->similar();
    ASSERT_EQ(2u, recorder.sql.size());
    EXPECT_EQ("SELECT id FROM macs WHERE family = ?", recorder.sql[0]);
    EXPECT_EQ("SELECT id FROM macs WHERE family = 'Mac Pro'",
              recorder.expanded[0]);
  }
}

// A text longer than the connection's length limit fails its bind; the
// limit is lowered only after the schema has been read.
class ScopedLengthLimit {
 public:
  explicit ScopedLengthLimit(int limit)
      : previous_(sqlite3_limit(gadget::database(), SQLITE_LIMIT_LENGTH,
                                limit)) {}
  ~ScopedLengthLimit() {
    sqlite3_limit(gadget::database(), SQLITE_LIMIT_LENGTH, previous_);
  }

 private:
  int previous_;
};

TEST(ModelTest, BindFailuresLogTheCallAndTheMessage) {
  ASSERT_NE(nullptr, CPUModel::lookup(3));
  const std::string kLong(100, 'x');
  struct BindCase {
    std::function<void()> lookup;
    const char* line;  // the log lines' "file(line)] " and the call text
  };
  const BindCase kCases[] = {
      {[&] { CPUModel::lookup(kLong); },
       "cpu_model(104)] sqlite3_bind_text(stmt, 1, trimmed_brand.data(), "
       "trimmed_brand.length(), SQLITE_STATIC) failed 18"},
      {[&] { MacModel::lookup(kLong); },
       "mac_model(86)] sqlite3_bind_text(stmt, 1, model_id.data(), "
       "model_id.length(), SQLITE_STATIC) failed 18"},
      {[&] { MacModel::lookup(kLong, std::string("brand")); },
       "mac_model(114)] sqlite3_bind_text(stmt, 1, model_id.data(), "
       "model_id.length(), SQLITE_STATIC) failed 18"},
      {[&] { MacModel::lookup(std::string("MacPro7,1"), kLong); },
       "mac_model(115)] sqlite3_bind_text(stmt, 2, brand.data(), "
       "brand.length(), SQLITE_STATIC) failed 18"},
      {[&] { iOSModel::lookup(kLong); },
       "ios_model(58)] sqlite3_bind_text(stmt, 1, model_id.data(), "
       "model_id.length(), SQLITE_STATIC) failed 18"},
      {[&] { AndroidModel::lookup(kLong, std::string("board")); },
       "android_model(63)] sqlite3_bind_text(stmt, 1, model.data(), "
       "model.length(), SQLITE_STATIC) failed 18"},
      {[&] { AndroidModel::lookup(std::string("Pixel 7"), kLong); },
       "android_model(64)] sqlite3_bind_text(stmt, 2, motherboard.data(), "
       "motherboard.length(), SQLITE_STATIC) failed 18"},
      {[&] {
         MacModel mac;
         mac.family = kLong;
         mac.similar();
       },
       "model(37)] sqlite3_bind_text(stmt, 1, family.data(), "
       "family.length(), SQLITE_STATIC) failed 18"},
  };
  ScopedLengthLimit limit(50);
  for (size_t n = 0; n < std::size(kCases); ++n) {
    SCOPED_TRACE(n);
    testing::internal::CaptureStderr();
    std::string error = "(no exception)";
    try {
      kCases[n].lookup();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ("string or blob too big", error);
    const std::string line = kCases[n].line;
    const std::string location = line.substr(0, line.find(' ') + 1);
    EXPECT_NE(std::string::npos, log.find("ERROR:" + line + "\n")) << log;
    EXPECT_NE(std::string::npos,
              log.find("ERROR:" + location + "string or blob too big\n"))
        << log;
    EXPECT_LT(log.find(line), log.find(location + "string or blob too big"));
  }
}

// --- Every prepare and bind failure, with its call text and line ---

// The engine's sqlite3_bind_int and sqlite3_bind_text as the test executable
// sees them: they pass through, except that the one bind call that a
// ScopedBindFailure names binds parameter 0, which the engine refuses with
// SQLITE_RANGE and "column index out of range" as a bad bind of any kind
// would be refused.
int g_bind_calls = 0;
int g_failing_bind = 0;  // counted from 1; 0: none

bool fails_this_bind() {
  return g_failing_bind != 0 && ++g_bind_calls == g_failing_bind;
}

class ScopedBindFailure {
 public:
  explicit ScopedBindFailure(int call) {
    g_bind_calls = 0;
    g_failing_bind = call;
  }
  ~ScopedBindFailure() { g_failing_bind = 0; }
};

}  // namespace

// Linked with --wrap for both calls, so every bind of the library comes here.
extern "C" int __real_sqlite3_bind_int(sqlite3_stmt*, int, int);
extern "C" int __real_sqlite3_bind_text(sqlite3_stmt*, int, const char*, int,
                                        void (*)(void*));

extern "C" int __wrap_sqlite3_bind_int(sqlite3_stmt* stmt, int index,
                                       int value) {
  return __real_sqlite3_bind_int(stmt, fails_this_bind() ? 0 : index, value);
}

extern "C" int __wrap_sqlite3_bind_text(sqlite3_stmt* stmt,
                                        int index,
                                        const char* text,
                                        int length,
                                        void (*destructor)(void*)) {
  return __real_sqlite3_bind_text(stmt, fails_this_bind() ? 0 : index, text,
                                  length, destructor);
}

namespace {

// The lines of `text` that contain `part`, in order.
std::vector<std::string> lines_with(const std::string& text,
                                    const std::string& part);

// Serves a broken database while alive, then the fixture database again.
class ScopedDatabase {
 public:
  explicit ScopedDatabase(const std::string& db) { serve_database(db); }
  ~ScopedDatabase() { serve_database(fixture_database()); }
};

TEST(ModelTest, EveryFailingCallLogsItsTextAndLine) {
  constexpr char kPrepare[] = "sqlite3_prepare_v2(db, sql, -1, &stmt, NULL)";
  constexpr char kBindId[] = "sqlite3_bind_int(stmt, 1, id)";
  constexpr char kBindModelId[] =
      "sqlite3_bind_text(stmt, 1, model_id.data(), model_id.length(), "
      "SQLITE_STATIC)";
  constexpr char kBindModel[] =
      "sqlite3_bind_text(stmt, 1, model.data(), model.length(), "
      "SQLITE_STATIC)";
  const auto similar = [](std::shared_ptr<Model> model) {
    return [model] {
      model->family = "Mac Pro";
      model->similar();
    };
  };
  struct Call {
    const char* lookup;
    std::function<void()> run;
    int bind;  // which bind call fails, from 1; 0: the prepare fails
    const char* file;
    int line;
    const char* text;
  };
  const Call kCalls[] = {
      {"iOSModel::lookup(model_id)", [] { iOSModel::lookup(std::string("iPhone13,2")); },
       0, "ios_model", 57, kPrepare},
      {"iOSModel::lookup(model_id)", [] { iOSModel::lookup(std::string("iPhone13,2")); },
       1, "ios_model", 58, kBindModelId},
      {"iOSModel::lookup(id)", [] { iOSModel::lookup(2); }, 0, "ios_model", 82, kPrepare},
      {"iOSModel::lookup(id)", [] { iOSModel::lookup(2); }, 1, "ios_model", 83, kBindId},
      {"MacModel::lookup(id)", [] { MacModel::lookup(13); }, 0, "mac_model", 61, kPrepare},
      {"MacModel::lookup(id)", [] { MacModel::lookup(13); }, 1, "mac_model", 62, kBindId},
      {"MacModel::lookup(model_id)", [] { MacModel::lookup(std::string("MacPro7,1")); },
       0, "mac_model", 85, kPrepare},
      {"MacModel::lookup(model_id)", [] { MacModel::lookup(std::string("MacPro7,1")); },
       1, "mac_model", 86, kBindModelId},
      {"MacModel::lookup(model_id, brand)",
       [] { MacModel::lookup(std::string("MacPro7,1"), std::string("brand")); },
       0, "mac_model", 113, kPrepare},
      {"MacModel::lookup(model_id, brand)",
       [] { MacModel::lookup(std::string("MacPro7,1"), std::string("brand")); },
       1, "mac_model", 114, kBindModelId},
      {"MacModel::lookup(model_id, brand)",
       [] { MacModel::lookup(std::string("MacPro7,1"), std::string("brand")); },
       2, "mac_model", 115,
       "sqlite3_bind_text(stmt, 2, brand.data(), brand.length(), SQLITE_STATIC)"},
      // No row for this motherboard, so the any-board try binds again.
      {"AndroidModel::lookup(model, motherboard)",
       [] { AndroidModel::lookup(std::string("SM-G991B"), std::string("none")); },
       0, "android_model", 62, kPrepare},
      {"AndroidModel::lookup(model, motherboard)",
       [] { AndroidModel::lookup(std::string("SM-G991B"), std::string("none")); },
       1, "android_model", 63, kBindModel},
      {"AndroidModel::lookup(model, motherboard)",
       [] { AndroidModel::lookup(std::string("SM-G991B"), std::string("none")); },
       2, "android_model", 64,
       "sqlite3_bind_text(stmt, 2, motherboard.data(), motherboard.length(), "
       "SQLITE_STATIC)"},
      {"AndroidModel::lookup(model, motherboard)",
       [] { AndroidModel::lookup(std::string("SM-G991B"), std::string("none")); },
       3, "android_model", 75, kBindModel},
      {"AndroidModel::lookup(model, motherboard)",
       [] { AndroidModel::lookup(std::string("SM-G991B"), std::string("none")); },
       4, "android_model", 76, "sqlite3_bind_text(stmt, 2, \"\", 0, SQLITE_STATIC)"},
      {"AndroidModel::lookup(id)", [] { AndroidModel::lookup(3); }, 0, "android_model", 101,
       kPrepare},
      {"AndroidModel::lookup(id)", [] { AndroidModel::lookup(3); }, 1, "android_model", 102,
       kBindId},
      {"CPUModel::lookup(id)", [] { CPUModel::lookup(3); }, 0, "cpu_model", 77, kPrepare},
      {"CPUModel::lookup(id)", [] { CPUModel::lookup(3); }, 1, "cpu_model", 78, kBindId},
      {"CPUModel::lookup(brand)", [] { CPUModel::lookup(std::string(" brand ")); }, 0,
       "cpu_model", 103, kPrepare},
      {"CPUModel::lookup(brand)", [] { CPUModel::lookup(std::string(" brand ")); }, 1,
       "cpu_model", 104,
       "sqlite3_bind_text(stmt, 1, trimmed_brand.data(), trimmed_brand.length(), "
       "SQLITE_STATIC)"},
      {"MacModel::similar()", similar(std::make_shared<MacModel>()), 0, "model", 36,
       "sqlite3_prepare_v2(db, query.data(), query.length(), &stmt, NULL)"},
      {"iOSModel::similar()", similar(std::make_shared<iOSModel>()), 0, "model", 36,
       "sqlite3_prepare_v2(db, query.data(), query.length(), &stmt, NULL)"},
      {"AndroidModel::similar()", similar(std::make_shared<AndroidModel>()), 0, "model", 36,
       "sqlite3_prepare_v2(db, query.data(), query.length(), &stmt, NULL)"},
      {"CPUModel::similar()", similar(std::make_shared<CPUModel>()), 0, "model", 36,
       "sqlite3_prepare_v2(db, query.data(), query.length(), &stmt, NULL)"},
      {"MacModel::similar()", similar(std::make_shared<MacModel>()), 1, "model", 37,
       "sqlite3_bind_text(stmt, 1, family.data(), family.length(), SQLITE_STATIC)"},
  };

  // The prepares fail on a database without the tables, and on one whose
  // tables have other columns; the binds on the fixture database.
  const std::string kWithoutTables =
      testing_support::make_database("CREATE TABLE unrelated (x INTEGER);");
  std::string other_columns;
  for (const char* table : {"macs", "ios_devices", "ios_device_identifiers", "android_devices",
                            "android_device_identifiers", "processors",
                            "processor_identifiers"}) {
    other_columns += std::string("CREATE TABLE ") + table + " (identifier BLOB, kind REAL);";
  }
  const std::string kOtherColumns = testing_support::make_database(other_columns);

  // Each database is served once for all the calls that fail on it.
  for (const std::string* db : std::vector<const std::string*>{
           &kWithoutTables, &kOtherColumns, &fixture_database()}) {
    std::optional<ScopedDatabase> served;
    if (db != &fixture_database())
      served.emplace(*db);
    for (const Call& call : kCalls) {
      if ((call.bind == 0) != (db != &fixture_database()))
        continue;
      SCOPED_TRACE(testing::Message()
                   << call.lookup << ", " << (call.bind == 0 ? "prepare" : "bind ")
                   << (call.bind == 0 ? "" : std::to_string(call.bind)) << ", "
                   << (db == &kWithoutTables  ? "no tables"
                       : db == &kOtherColumns ? "other columns"
                                              : "fixture"));
      testing::internal::CaptureStderr();
      std::string error = "(no exception)";
      {
        ScopedBindFailure failure(call.bind);
        try {
          call.run();
        } catch (const std::runtime_error& e) {
          error = e.what();
        }
      }
      const std::string log = testing::internal::GetCapturedStderr();
      if (call.bind != 0) {
        EXPECT_EQ("column index out of range", error);
      }
      const std::string location =
          "ERROR:" + std::string(call.file) + "(" + std::to_string(call.line) + ")] ";
      const std::string first =
          location + call.text + " failed " + (call.bind == 0 ? "1" : "25") + "\n";
      const std::string second = location + error + "\n";
      // Exactly the two lines, in this order.
      EXPECT_EQ(2u, lines_with(log, "ERROR:").size()) << log;
      EXPECT_NE(std::string::npos, log.find(first)) << log;
      EXPECT_LT(log.find(first), log.find(second)) << log;
      EXPECT_NE(std::string::npos, log.find(second)) << log;
    }
  }
}

// --- The connection itself, in a fresh process each ---

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class DatabaseProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "gadget_db_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir_.data()));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the probe over an archive holding `files`; standard output and
  // standard error together.
  std::string probe(const testing_support::FixtureFiles& files,
                    const std::vector<std::string>& commands) {
    const std::string archive = dir_ + "/probe.qarx";
    testing_support::pack_archive(files, archive);
    std::string command =
        quoted(testing_support::programs_dir() + "/gadget_db_probe") + " " +
        quoted(archive);
    for (const std::string& c : commands)
      command += " " + quoted(c);
    command += " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
      return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
      output.append(buffer, n);
    EXPECT_EQ(0, pclose(pipe));
    return output;
  }

  std::string dir_;
};

size_t count(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++found;
  return found;
}

// The lines of `text` that contain `part`, in order.
std::vector<std::string> lines_with(const std::string& text,
                                    const std::string& part) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(part) != std::string::npos)
      lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST_F(DatabaseProcessTest, MissingDatabaseFailsOnceAndLookupsThrow) {
  const std::string out =
      probe({{"other/file.txt", "x"}},
            {"open", "open", "cpuid=1", "cpu=Intel(R) Xeon(R) Processor"});
  SCOPED_TRACE(out);
  EXPECT_EQ(1u, count(out, "Unable to find asset \"gadget/gadget.db\""));
  EXPECT_EQ(1u,
            count(out, "db(21)] sqlite3_open() failed with error code 14\n"));
  EXPECT_LT(out.find("Unable to find asset"),
            out.find("sqlite3_open() failed"));
  EXPECT_EQ(2u, lines_with(out, "null").size());
  // A null connection: the prepare fails with 21 and the engine's text for
  // a null handle.
  EXPECT_EQ(1u, count(out,
                      "cpu_model(77)] sqlite3_prepare_v2(db, sql, -1, &stmt, "
                      "NULL) failed 21\n"));
  EXPECT_EQ(1u, count(out,
                      "cpu_model(103)] sqlite3_prepare_v2(db, sql, -1, &stmt, "
                      "NULL) failed 21\n"));
  EXPECT_EQ(2u, count(out, "] out of memory\n"));
  EXPECT_EQ(2u, count(out, "error out of memory\n"));
}

TEST_F(DatabaseProcessTest, CorruptDatabaseThrowsAtTheFirstLookup) {
  const std::string out =
      probe({{"gadget/gadget.db", std::string(4096, '\x5a')}},
            {"open", "cpu=x", "cpuid=2"});
  SCOPED_TRACE(out);
  // The open succeeds; the schema cannot be read, so the file is refused
  // and the connection closed.
  EXPECT_EQ(0u, count(out, "sqlite3_open() failed"));
  EXPECT_EQ(1u, lines_with(out, "null").size());
  EXPECT_EQ(1u, count(out,
                      "cpu_model(103)] sqlite3_prepare_v2(db, sql, -1, &stmt, "
                      "NULL) failed 26\n"));
  EXPECT_EQ(1u, count(out,
                      "cpu_model(77)] sqlite3_prepare_v2(db, sql, -1, &stmt, "
                      "NULL) failed 26\n"));
  EXPECT_EQ(2u, count(out, "error file is not a database\n"));
}

TEST_F(DatabaseProcessTest, TruncatedDatabaseNeverCrashes) {
  std::string db = testing_support::make_database(
      testing_support::read_file(testing_support::source_dir() +
                                 "/resources/gadget/schema.sql") +
      testing_support::read_file(testing_support::source_dir() +
                                 "/resources/gadget/seed.sql"));
  db.resize(db.size() / 2);
  const std::string out =
      probe({{"gadget/gadget.db", db}},
            {"cpu=Intel(R) Xeon(R) Processor", "cpuid=47", "similar_mac=iMac"});
  SCOPED_TRACE(out);
  // Whatever the engine makes of the missing half, each command answers.
  EXPECT_GE(lines_with(out, "found ").size() + lines_with(out, "none").size() +
                lines_with(out, "error ").size() +
                lines_with(out, "similar ").size(),
            3u);
}

TEST_F(DatabaseProcessTest, PrepareFailureLogsTheCallAndTheMessage) {
  const std::string db = testing_support::make_database(
      "CREATE TABLE processors (id INTEGER); INSERT INTO processors VALUES "
      "(1);");
  const std::string out =
      probe({{"gadget/gadget.db", db}}, {"cpuid=1", "similar_mac=x"});
  SCOPED_TRACE(out);
  const std::vector<std::string> lines = lines_with(out, "cpu_model(77)]");
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(
      std::string::npos,
      lines[0].find("] sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) failed 1"));
  EXPECT_NE(std::string::npos,
            lines[1].find("] no such column: processors.name"));
  EXPECT_NE(std::string::npos, lines[1].find("ERROR"));
  EXPECT_EQ(1u, count(out, "error no such column: processors.name\n"));

  EXPECT_EQ(
      1u,
      count(out,
            "model(36)] sqlite3_prepare_v2(db, query.data(), query.length(), "
            "&stmt, NULL) failed 1\n"));
  EXPECT_EQ(1u, count(out, "model(36)] no such table: macs\n"));
  EXPECT_EQ(1u, count(out, "error no such table: macs\n"));
}

// The database the build ships passes the schema check and answers.
TEST_F(DatabaseProcessTest, ShippedDatabaseIsAccepted) {
  const std::string out = probe(
      {{"gadget/gadget.db",
        testing_support::read_file(testing_support::build_dir() + "/gadget.db")}},
      {"open", "cpu=Intel(R) Xeon(R) Processor", "similar_mac=MacBook Pro"});
  EXPECT_EQ("open\nfound 1 Intel Xeon\nsimilar 8\n", out);
}

TEST_F(DatabaseProcessTest, EmptyBrandFindsAnEmptyIdentifier) {
  const std::string db = testing_support::make_database(
      testing_support::read_file(testing_support::source_dir() +
                                 "/resources/gadget/schema.sql") +
      "INSERT INTO processors (id, name) VALUES (7, 'Nameless');"
      "INSERT INTO processor_identifiers VALUES (7, '');");
  const std::string out =
      probe({{"gadget/gadget.db", db}}, {"cpu=", "cpu= \t\r\n ", "cpu=x"});
  SCOPED_TRACE(out);
  EXPECT_EQ(2u, count(out, "found 7 Nameless\n"));
  EXPECT_EQ(1u, count(out, "none\n"));
}

}  // namespace

namespace {

// --- Corrupt databases that fuzzing found ---

// Runs every lookup, and similar() on each result, over `db` served as
// gadget/gadget.db, in a child process that an alarm ends when a lookup
// never returns. Errors may come out as exceptions or empty results.
void expect_lookups_end(const std::string& db) {
  EXPECT_EXIT(
      {
        alarm(20);
        testing_support::load_fixture_archive({{"gadget/gadget.db", db}});
        gadget::reset_database_for_testing();
        const auto attempt = [](const std::function<std::shared_ptr<Model>()>&
                                    lookup) {
          try {
            if (auto model = lookup())
              model->similar();
          } catch (const std::runtime_error&) {
          }
        };
        const std::string brand = "Intel(R) Xeon(R) Processor";
        attempt([&] { return CPUModel::lookup(brand); });
        attempt([] { return CPUModel::lookup(1); });
        attempt([&] {
          return MacModel::lookup(std::string("MacBookPro15,1"), brand);
        });
        attempt([] { return MacModel::lookup(std::string("MacBookPro15,1")); });
        attempt([] { return MacModel::lookup(1); });
        attempt([] { return iOSModel::lookup(std::string("iPhone13,2")); });
        attempt([] { return iOSModel::lookup(1); });
        attempt([] {
          return AndroidModel::lookup(std::string("Pixel 7"),
                                      std::string("panther"));
        });
        attempt([] { return AndroidModel::lookup(1); });
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CorruptDatabaseTest, SimilarEndsAfterALookupMeetsTheCorruption) {
  // The family query used to yield ids 1, 2, 3 again and again once a by-id
  // lookup inside the loop had met the corruption.
  std::string db = testing_support::read_file(
      testing_support::source_dir() +
      "/tests/data/regressions/device-db-similar-hang.db");
  // Zero-padded to its size in the fuzz target's archive slot.
  db.resize(64 * 1024, '\0');
  expect_lookups_end(db);
}

// --- The build tool that makes the database file from SQL text ---

class GadgetDbToolTest : public DatabaseProcessTest {
 protected:
  int run_tool(const std::vector<std::string>& arguments) {
    std::string command =
        quoted(testing_support::build_dir() + "/tools/gadget_db");
    for (const std::string& argument : arguments)
      command += " " + quoted(argument);
    command += " 2>/dev/null";
    return system(command.c_str());
  }

  void write(const std::string& name, const std::string& text) {
    FILE* file = fopen((dir_ + "/" + name).c_str(), "w");
    ASSERT_NE(nullptr, file);
    fputs(text.c_str(), file);
    fclose(file);
  }

  std::string query(const std::string& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW) {
        result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
  }
};

TEST_F(GadgetDbToolTest, RunsTheFilesInOrderOverAFreshFile) {
  const std::string out = dir_ + "/out.db";
  write("a.sql", "CREATE TABLE t (v TEXT);");
  write("b.sql",
        "INSERT INTO t VALUES ('first'); INSERT INTO t VALUES ('second');");
  ASSERT_EQ(0, run_tool({out, dir_ + "/a.sql", dir_ + "/b.sql"}));
  EXPECT_EQ("first,second", query(out, "SELECT group_concat(v) FROM t"));

  // A second run starts from an empty file, not the old one.
  ASSERT_EQ(0, run_tool({out, dir_ + "/a.sql", dir_ + "/b.sql"}));
  EXPECT_EQ("2", query(out, "SELECT count(*) FROM t"));
}

TEST_F(GadgetDbToolTest, FailsOnBadSqlOrAMissingFileAndLeavesNoOutput) {
  const std::string out = dir_ + "/out.db";
  write("a.sql", "CREATE TABLE t (v TEXT);");
  write("bad.sql", "INSERT INTO nowhere VALUES (1);");
  EXPECT_NE(0, run_tool({out, dir_ + "/a.sql", dir_ + "/bad.sql"}));
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_NE(0, run_tool({out, dir_ + "/missing.sql"}));
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_NE(0, run_tool({out}));
}

}  // namespace

// --- Databases from outside: schema code and runaway statements ---

// Which protective call the engine refuses, as an engine older than the
// setting would: a refused option fails, an ignored one is accepted and
// left as it was.
int g_refused_setting = -1;  // a SQLITE_DBCONFIG_ option; -1: none
int g_ignored_setting = -1;
int g_refused_limit = -1;  // a SQLITE_LIMIT_ category; -1: none

// Linked with --wrap, so every db_config and limit call of the library (and
// of this file) comes here. Every option this program sets or reads takes
// an int and an int*.
extern "C" int __real_sqlite3_db_config(sqlite3*, int, ...);
extern "C" int __real_sqlite3_limit(sqlite3*, int, int);

extern "C" int __wrap_sqlite3_db_config(sqlite3* db, int op, ...) {
  va_list args;
  va_start(args, op);
  const int value = va_arg(args, int);
  int* set = va_arg(args, int*);
  va_end(args);
  if (op == g_refused_setting)
    return SQLITE_ERROR;
  return __real_sqlite3_db_config(db, op, op == g_ignored_setting ? -1 : value,
                                  set);
}

extern "C" int __wrap_sqlite3_limit(sqlite3* db, int id, int value) {
  return id == g_refused_limit ? -1 : __real_sqlite3_limit(db, id, value);
}

namespace {

constexpr char kHostileBrand[] = "Hostile Brand";

// The sample schema and rows, then `more`.
std::string sample_then(const std::string& more) {
  return source_file("resources/gadget/schema.sql") +
         source_file("resources/gadget/seed.sql") + more;
}

// `rows` processors and `rows` identifiers of kHostileBrand, without keys or
// indexes, of which only the last names a processor (the last), and
// statistics that call each table one row long: the brand lookup then scans
// every processor for every identifier, rows^2 row visits (about 4 * rows^2
// instructions) before it meets its row.
std::string nested_loop(int rows) {
  const std::string count =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
      "SELECT x + 1 FROM c WHERE x < " +
      std::to_string(rows) + ") ";
  return "CREATE TABLE processors (id INTEGER, name TEXT, description TEXT, "
         "family TEXT, cores INTEGER, threads INTEGER, frequency INTEGER, "
         "codename TEXT, package TEXT);"
         "CREATE TABLE processor_identifiers (processor_id INTEGER, "
         "cpu_brand TEXT);"
         "INSERT INTO processors (id, name) " +
         count + "SELECT x, 'P' || x FROM c;" +
         "INSERT INTO processor_identifiers " + count +
         "SELECT iif(x = " + std::to_string(rows) + ", x, 0), '" +
         kHostileBrand +
         "' FROM c;"
         "ANALYZE; UPDATE sqlite_stat1 SET stat = '1';";
}

// Processors and identifiers holding processor 3 of kHostileBrand, the
// processors table declared with `processors_tail` after its last column.
std::string processors_with(const std::string& processors_tail) {
  return "CREATE TABLE processors (id INTEGER PRIMARY KEY, name TEXT, "
         "description TEXT, family TEXT, cores INTEGER, threads INTEGER, "
         "frequency INTEGER, codename TEXT, package TEXT" +
         processors_tail +
         ");"
         "CREATE TABLE processor_identifiers (processor_id INTEGER, "
         "cpu_brand TEXT);"
         "INSERT INTO processors (id, name) VALUES (3, 'P3');"
         "INSERT INTO processor_identifiers VALUES (3, '" +
         kHostileBrand + "');";
}

// The sample database with the identifier table a view that names the Mac
// Pro's processor (24) as kHostileBrand: run, it would answer at once.
std::string answering_view() {
  return sample_then(
      "DROP TABLE processor_identifiers;"
      "CREATE VIEW processor_identifiers (processor_id, cpu_brand) AS "
      "SELECT 24, 'Hostile Brand';");
}

// What a lookup gave: "found ID", "none" or "error WHAT".
std::string outcome(const std::function<std::shared_ptr<Model>()>& lookup) {
  try {
    const std::shared_ptr<Model> model = lookup();
    return model ? "found " + std::to_string(model->id) : "none";
  } catch (const std::runtime_error& e) {
    return std::string("error ") + e.what();
  }
}

std::string brand_lookup() {
  return outcome([] { return CPUModel::lookup(std::string(kHostileBrand)); });
}

// A hundred brand lookups on one connection: the first outcome that is not
// the first lookup's, else that one.
std::string repeated_brand_lookup() {
  const std::string first = brand_lookup();
  for (int n = 1; n < 100; ++n) {
    const std::string next = brand_lookup();
    if (next != first)
      return "lookup " + std::to_string(n) + ": " + next;
  }
  return first;
}

std::string mac_brand_lookup() {
  return outcome([] {
    return MacModel::lookup(std::string("MacPro7,1"),
                            std::string(kHostileBrand));
  });
}

// How many models similar() finds for a `T` of `family`, or its error.
template <typename T>
std::string similar_in(const char* family) {
  T model;
  model.family = family;
  try {
    return "similar " + std::to_string(model.similar().size());
  } catch (const std::runtime_error& e) {
    return std::string("error ") + e.what();
  }
}

std::string mac_pro_similar() {
  return similar_in<MacModel>("Mac Pro");
}

// `rows` rows of one family, "Big".
constexpr int kBigFamily = 5000;

std::string big_family_macs() {
  return similar_in<MacModel>("Big");
}

std::string big_family_ios() {
  return similar_in<iOSModel>("Big");
}

std::string big_family_android() {
  return similar_in<AndroidModel>("Big");
}

// similar() over kShortLookupFamily Macs: "cut short" when it found some
// but fewer than half.
constexpr int kShortLookupFamily = 11000;

std::string big_family_macs_cut_short() {
  const std::string out = big_family_macs();
  if (!out.starts_with("similar "))
    return out;
  const int found = std::stoi(out.substr(8));
  return found > 0 && found < kShortLookupFamily / 2 ? "cut short" : out;
}

// Macs of one family, kShortLookupFamily of them, whose by-id lookups each
// scan 700 unkeyed processors to the last: about 3,000 instructions, three
// calls of the progress handler. The file is under 250,000 bytes, so its
// budget is the floor, 1,000,000 instructions.
std::string long_lookup_macs();
constexpr double kFloorBudget = 1e6;

// similar() over long_lookup_macs(): "charged once" when it finds as many
// Macs as the budget pays for, each lookup charged all its instructions
// once.
std::string similar_charges_long_lookups_once() {
  MacModel::lookup(1);
  const auto cost = static_cast<double>(gadget::budget_spent_for_testing());
  const std::string out = big_family_macs();
  if (!out.starts_with("similar "))
    return out;
  const double expected = kFloorBudget / cost;
  const int found = std::stoi(out.substr(8));
  return found > 0.9 * expected && found < 1.1 * expected
             ? "charged once"
             : out + ", expected about " + std::to_string(expected) +
                   " at " + std::to_string(cost) + " instructions each";
}

// SELECT of x from 1 to `rows`.
std::string count_to(int rows) {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
         "WHERE x < " +
         std::to_string(rows) + ") ";
}

// Serves `db` and runs `lookup` in a child process held to five seconds of
// processor time, far above the milliseconds it needs, so that a statement
// that never ends fails the test instead of hanging it. Returns the
// lookup's outcome, or how the child ended.
std::string outcome_in_child(const std::string& db, std::string (*lookup)()) {
  int fds[2];
  if (pipe(fds) != 0)
    return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const rlimit no_core = {0, 0};
    const rlimit five_seconds = {5, 5};
    setrlimit(RLIMIT_CORE, &no_core);
    setrlimit(RLIMIT_CPU, &five_seconds);
    serve_database(db);
    const std::string out = lookup();
    const bool written = write(fds[1], out.data(), out.size()) ==
                         static_cast<ssize_t>(out.size());
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
    out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child)
    return "no child";
  if (WIFSIGNALED(status))
    return "child ended by signal " + std::to_string(WTERMSIG(status));
  return out;
}

std::string long_lookup_macs() {
  return "CREATE TABLE processors (id INTEGER, name TEXT);"
         "INSERT INTO processors " +
         count_to(700) +
         "SELECT x, 'P' || x FROM c;"
         "CREATE TABLE macs (id INTEGER PRIMARY KEY, name TEXT, "
         "description TEXT, family TEXT, model TEXT, processor_id INTEGER);"
         "INSERT INTO macs (id, family, processor_id) " +
         count_to(kShortLookupFamily) + "SELECT x, 'Big', 700 FROM c;";
}

struct HostileCase {
  const char* name;
  std::string (*database)();  // the SQL that makes it
  std::string (*lookup)();
  const char* expected;  // the lookup's outcome, or how it starts
  // Another outcome that an engine may give first, or null.
  const char* also = nullptr;
  // Damage done to the file's bytes after it is made, or null.
  void (*damage)(std::string& file) = nullptr;
};

// kHostileBrand as processor 3's brand.
std::string brand_row() {
  return "INSERT INTO processor_identifiers VALUES (3, 'Hostile Brand');";
}

// A table "notes" with `count` indexes on it, and kHostileBrand.
std::string indexes_on_notes(int count) {
  std::string sql = "CREATE TABLE notes (x TEXT);";
  for (int n = 0; n < count; ++n)
    sql += "CREATE INDEX n" + std::to_string(n) + " ON notes(x);";
  return sql + brand_row();
}

// `count` more tables, and kHostileBrand. The sample schema holds 16
// objects.
std::string tables(int count) {
  std::string sql;
  for (int n = 0; n < count; ++n)
    sql += "CREATE TABLE t" + std::to_string(n) + " (x);";
  return sql + brand_row();
}

// The sample database and kHostileBrand, the brand index's schema row
// pointing at the Mac models' index's root page.
std::string brand_index_on_macs_root() {
  return sample_then(brand_row() +
                     "PRAGMA writable_schema = ON;"
                     "UPDATE sqlite_schema SET rootpage = (SELECT rootpage "
                     "FROM sqlite_schema WHERE name = 'macs_model') "
                     "WHERE name = 'processor_identifiers_cpu_brand';");
}

// 2,000 brands of 40 bytes over 512-byte pages, one of them kHostileBrand:
// the brand index is a tree of interior and leaf pages.
std::string many_brands() {
  return "PRAGMA page_size = 512;" + processors_with("") +
         "CREATE INDEX by_brand ON processor_identifiers(cpu_brand);"
         "INSERT INTO processor_identifiers " +
         count_to(2000) + "SELECT 1000 + x, printf('%040d', x) FROM c;";
}

// Points the second child of the brand index's root page at the first, so
// that one page is reached from two parents.
void point_second_child_at_first(std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  auto* bytes = static_cast<unsigned char*>(sqlite3_malloc64(file.size()));
  std::copy(file.begin(), file.end(), bytes);
  sqlite3_deserialize(db, "main", bytes, file.size(), file.size(),
                      SQLITE_DESERIALIZE_FREEONCLOSE);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT rootpage FROM sqlite_schema WHERE name = 'by_brand'",
                     -1, &stmt, nullptr);
  const int root = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  ASSERT_GT(root, 1);
  const auto byte = [&file](size_t at) {
    return static_cast<unsigned char>(file[at]);
  };
  // An interior index page: type 2, the cell count at 3, the cell pointers
  // from 12; each cell starts with its child's page number.
  const size_t page = (root - 1) * 512u;
  ASSERT_EQ(2, byte(page));
  ASSERT_GE(byte(page + 3) << 8 | byte(page + 4), 2);
  const size_t first = page + (byte(page + 12) << 8 | byte(page + 13));
  const size_t second = page + (byte(page + 14) << 8 | byte(page + 15));
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(first), 4,
              file.begin() + static_cast<std::ptrdiff_t>(second));
}

// The sample database with the identifier table replaced by `table`.
std::string identifiers_as(const std::string& table) {
  return sample_then("DROP TABLE processor_identifiers;" + table);
}

const HostileCase kHostileCases[] = {
    // A schema that holds anything but ordinary tables and indexes over
    // plain columns is refused before any statement runs: views (the
    // identifier table a view over a count to 10^12, which would keep the
    // brand lookup running for days; one that would answer at once; one
    // that no lookup names), triggers, generated columns, expression and
    // partial indexes, virtual tables. Every lookup then fails with the
    // object at fault.
    {"RecursiveView",
     [] {
       return identifiers_as(
           "CREATE VIEW processor_identifiers (processor_id, cpu_brand) AS "
           "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
           "WHERE x < 1000000000000) SELECT count(*), 'brand' FROM c;");
     },
     brand_lookup, "error unsupported database schema: expression in processor_identifiers"},
    {"AnsweringView", answering_view, brand_lookup,
     "error unsupported database schema: view processor_identifiers"},
    {"AnsweringViewInTheMacLookup", answering_view, mac_brand_lookup,
     "error unsupported database schema: view processor_identifiers"},
    {"ViewInSimilar",
     [] {
       return sample_then(
           "ALTER TABLE macs RENAME TO real_macs;"
           "CREATE VIEW macs AS SELECT * FROM real_macs;");
     },
     mac_pro_similar, "error unsupported database schema: view macs"},
    {"UnrelatedView",
     [] {
       return sample_then(
           "INSERT INTO processor_identifiers VALUES (3, 'Hostile Brand');"
           "CREATE VIEW \"un\x1b[2Jrelated\" AS SELECT 1;");
     },
     brand_lookup, "error unsupported database schema: view un\\x1b[2Jrelated"},
    {"Trigger",
     [] {
       return sample_then(
           "CREATE TRIGGER t AFTER INSERT ON macs BEGIN SELECT 1; END;");
     },
     brand_lookup, "error unsupported database schema: trigger t"},
    // Computed on every row a lookup reads: 2^22 copies of the brand, or a
    // GLOB of 16 KB against a 16 KB character class. Any expression deeper
    // than a leaf stops the schema's load; a leaf (a column, a literal)
    // loads and the check names what holds it.
    {"VirtualGeneratedColumn",
     [] {
       std::string table = "CREATE TABLE processor_identifiers (processor_id INTEGER, c0 TEXT";
       for (int n = 1; n <= 22; ++n) {
         table += ", c" + std::to_string(n) + " TEXT AS (c" +
                  std::to_string(n - 1) + " || c" + std::to_string(n - 1) + ")";
       }
       table += ", cpu_brand TEXT AS (c22));";
       return identifiers_as(table +
                             "INSERT INTO processor_identifiers (processor_id, c0) VALUES (3, 'x');");
     },
     brand_lookup, "error unsupported database schema: expression in processor_identifiers"},
    {"GeneratedColumnWrittenInLowerCase",
     [] {
       return identifiers_as(
           "CREATE TABLE processor_identifiers (processor_id INTEGER, "
           "c0 TEXT, cpu_brand TEXT as (c0));"
           "INSERT INTO processor_identifiers (processor_id, c0) "
           "VALUES (3, 'Hostile Brand');");
     },
     // Engines from 3.41 on wrap a one-column expression in a unary plus,
     // which the load refuses before the check names the column.
     brand_lookup, "error unsupported database schema: generated column processor_identifiers.cpu_brand",
     "error unsupported database schema: expression in processor_identifiers"},
    // The statistics that the schema's load reads: a column computed from
    // 100 costly calls (about 4.5 s a row, in ten sums of ten to stay
    // within the depth limit) never runs, at the first lookup or at any
    // later one. The column is added after the rows, which an insert would
    // compute.
    {"StatisticsColumnNeverRuns",
     [] {
       std::string sum = "0";
       for (int group = 0; group < 10; ++group) {
         sum += " + (0";
         for (int n = 0; n < 10; ++n) {
           sum += " + length(ltrim(printf(''%.*c'', 16383, tbl), "
                  "printf(''%.*c'', 1364, ''y'') || tbl))";
         }
         sum += ")";
       }
       return sample_then(
           "CREATE TABLE s (tbl, idx, st);"
           "INSERT INTO s VALUES ('z', 'z', '1'), ('z', 'z', '1');"
           "PRAGMA writable_schema = ON;"
           "UPDATE sqlite_schema SET name = 'sqlite_stat1', "
           "tbl_name = 'sqlite_stat1', "
           "sql = 'CREATE TABLE sqlite_stat1 (tbl, idx, st, stat AS (" +
           sum + "))' WHERE name = 's';");
     },
     repeated_brand_lookup, "error unsupported database schema: expression in sqlite_stat1"},
    {"StoredGeneratedColumn",
     [] {
       return identifiers_as(
           "CREATE TABLE processor_identifiers (processor_id INTEGER, "
           "cpu_brand TEXT GENERATED ALWAYS AS ('Hostile Brand') STORED);"
           "INSERT INTO processor_identifiers (processor_id) VALUES (3);");
     },
     brand_lookup, "error unsupported database schema: generated column processor_identifiers.cpu_brand"},
    {"ExpressionIndex",
     [] {
       return sample_then(
           "CREATE INDEX by_glob ON processor_identifiers("
           "cpu_brand GLOB '[' || cpu_brand || ']');");
     },
     brand_lookup, "error unsupported database schema: expression in by_glob"},
    {"ConstantIndex",
     [] {
       return sample_then(
           "CREATE INDEX by_nothing ON processor_identifiers(cpu_brand, 1);");
     },
     brand_lookup, "error unsupported database schema: index on an expression by_nothing"},
    {"PartialIndex",
     [] {
       return sample_then(
           "CREATE INDEX some_brands ON processor_identifiers(cpu_brand) "
           "WHERE instr(cpu_brand, 'x');");
     },
     brand_lookup, "error unsupported database schema: expression in some_brands"},
    {"PartialIndexOnAColumn",
     [] {
       return sample_then(
           "CREATE INDEX some_brands ON processor_identifiers(cpu_brand) "
           "WHERE processor_id;");
     },
     brand_lookup, "error unsupported database schema: partial index some_brands"},
    {"VirtualTable",
     [] {
       return identifiers_as(
           "CREATE VIRTUAL TABLE processor_identifiers USING "
           "fts5(processor_id, cpu_brand);"
           "INSERT INTO processor_identifiers VALUES (3, 'Hostile Brand');");
     },
     brand_lookup, "error unsupported database schema: virtual table processor_identifiers"},
    // Statements that only look doubtful: the word AS in a comment, a
    // quoted column, a collation and an order. The engine's own account
    // clears them.
    {"PlainTableAndIndexesThatLookDoubtful",
     [] {
       return sample_then(
           "CREATE TABLE notes (x TEXT -- as it was\n);"
           "CREATE INDEX quoted ON processors(\"name\", family COLLATE NOCASE DESC);"
           "INSERT INTO processor_identifiers VALUES (3, 'Hostile Brand');");
     },
     brand_lookup, "found 3"},
    // A statement the engine would not have written, its leading keywords
    // in another form.
    {"HandWrittenStatement",
     [] {
       return sample_then(
           "PRAGMA writable_schema = ON;"
           "UPDATE sqlite_schema SET sql = 'create table' || substr(sql, 13) "
           "WHERE name = 'macs';");
     },
     brand_lookup, "error unsupported database schema: table macs"},
    // An index without a statement is one the engine made for a UNIQUE or
    // PRIMARY KEY constraint, once: a second row of that name, or one that
    // names another index, would point that index at another b-tree (here
    // the brand lookup's index at the Mac models').
    {"ConstraintIndexes",
     [] {
       return sample_then(
           "CREATE TABLE notes (x TEXT UNIQUE, y TEXT, PRIMARY KEY (y, x));"
           "INSERT INTO processor_identifiers VALUES (3, 'Hostile Brand');");
     },
     brand_lookup, "found 3"},
    {"IndexRowWithoutStatementNamingAnotherIndex",
     [] {
       return sample_then(
           "INSERT INTO processor_identifiers VALUES (3, 'Hostile Brand');"
           "PRAGMA writable_schema = ON;"
           "INSERT INTO sqlite_schema VALUES ('index', "
           "'processor_identifiers_cpu_brand', 'processor_identifiers', "
           "(SELECT rootpage FROM sqlite_schema WHERE name = 'macs_model'), "
           "NULL);");
     },
     brand_lookup, "error unsupported database schema: index processor_identifiers_cpu_brand"},
    {"SecondRowOfAConstraintIndex",
     [] {
       return sample_then(
           "CREATE TABLE notes (x TEXT UNIQUE);"
           "INSERT INTO processor_identifiers VALUES (3, 'Hostile Brand');"
           "PRAGMA writable_schema = ON;"
           "INSERT INTO sqlite_schema VALUES ('index', "
           "'sqlite_autoindex_notes_1', 'notes', "
           "(SELECT rootpage FROM sqlite_schema WHERE name = 'macs_model'), "
           "NULL);");
     },
     brand_lookup, "error unsupported database schema: two objects named sqlite_autoindex_notes_1"},
    {"SecondRowOfAConstraintIndexInAnotherCase",
     [] {
       return sample_then(
           "CREATE TABLE notes (x TEXT UNIQUE);" + brand_row() +
           "PRAGMA writable_schema = ON;"
           "INSERT INTO sqlite_schema VALUES ('index', "
           "'sqlite_autoindex_NOTES_1', 'NOTES', "
           "(SELECT rootpage FROM sqlite_schema WHERE name = 'macs_model'), "
           "NULL);");
     },
     brand_lookup, "error unsupported database schema: two objects named sqlite_autoindex_NOTES_1"},
    // The engine files a constraint index by its name alone.
    {"ConstraintIndexFiledUnderAnotherTable",
     [] {
       return sample_then(
           "CREATE TABLE notes (x TEXT UNIQUE);" + brand_row() +
           "PRAGMA writable_schema = ON;"
           "UPDATE sqlite_schema SET tbl_name = 'macs' "
           "WHERE name = 'sqlite_autoindex_notes_1';");
     },
     brand_lookup, "error unsupported database schema: index sqlite_autoindex_notes_1"},
    // Pages that the file's b-trees share: the engine's structural check
    // refuses the file before any lookup reads them. Read, the brand
    // lookup would answer from the Mac models' index, or copy keys as long
    // as the file from pages reached again and again.
    {"RootPageShared", brand_index_on_macs_root, brand_lookup, "error database disk image is malformed: 2nd reference to page "},
    {"ConstraintIndexRootPageShared",
     [] {
       return sample_then(
           "CREATE TABLE notes (x TEXT UNIQUE);" + brand_row() +
           "PRAGMA writable_schema = ON;"
           "UPDATE sqlite_schema SET rootpage = (SELECT rootpage FROM "
           "sqlite_schema WHERE name = 'processor_identifiers_cpu_brand') "
           "WHERE name = 'sqlite_autoindex_notes_1';");
     },
     brand_lookup, "error database disk image is malformed: 2nd reference to page "},
    {"IndexPagesReachedTwice", many_brands, brand_lookup,
     "error database disk image is malformed: ", nullptr, point_second_child_at_first},
    {"IndexPagesUndamaged", many_brands, brand_lookup, "found 3"},
    // More objects than the lookups could use: every prepare plans over
    // each index of its tables. Up to the caps the file answers.
    {"IndexesOverTheCap", [] { return sample_then(indexes_on_notes(500)); },
     brand_lookup, "error unsupported database schema: more than 8 indexes on notes"},
    {"IndexesAtTheCap", [] { return sample_then(indexes_on_notes(8)); },
     brand_lookup, "found 3"},
    {"ObjectsOverTheCap", [] { return sample_then(tables(49)); }, brand_lookup,
     "error unsupported database schema: more than 64 objects"},
    {"ObjectsAtTheCap", [] { return sample_then(tables(48)); }, brand_lookup,
     "found 3"},
    // The structural check's program grows with the columns: at the caps,
    // far past the lookups' program limit.
    {"WidestSchemaAtTheCaps",
     [] {
       std::string sql;
       for (int n = 0; n < 48; ++n) {
         std::string columns;
         for (int c = 0; c < 64; ++c) {
           const std::string name = "c" + std::to_string(c);
           columns += (c ? ", " : "") + name + " INTEGER NOT NULL CHECK (" +
                      name + ")";
         }
         sql += "CREATE TABLE t" + std::to_string(n) + " (" + columns + ");";
       }
       return sample_then(sql + brand_row());
     },
     brand_lookup, "found 3"},
    // The schema's load has a cap of its own, whatever its rows hold: a
    // thousand tables, or statistics of 5,000 rows, which the engine would
    // cut short without a word.
    {"SchemaLoadOverItsCap", [] { return sample_then(tables(2000)); },
     brand_lookup, "error unsupported database schema: loading it runs over 10000 instructions"},
    {"StatisticsLoadOverTheSchemasCap",
     [] {
       return sample_then("ANALYZE; INSERT INTO sqlite_stat1 " + count_to(5000) +
                          "SELECT 'processors', NULL, '1' FROM c;" +
                          brand_row());
     },
     brand_lookup, "error unsupported database schema: loading it runs over 10000 instructions"},
    // A missing table is the engine's own error, with or without a view
    // elsewhere: the view is refused first.
    {"MissingTable", [] { return identifiers_as(""); }, brand_lookup,
     "error no such table: processor_identifiers"},
    {"MissingTableBesideAView",
     [] { return identifiers_as("CREATE VIEW unrelated AS SELECT 1;"); },
     brand_lookup, "error unsupported database schema: view unrelated"},
    // The limits the check itself relies on: the schema of a file over one
    // cannot be read.
    {"TableWiderThanTheColumnLimit",
     [] {
       std::string columns;
       for (int n = 0; n < 65; ++n)
         columns += ", x" + std::to_string(n);
       return processors_with(columns);
     },
     brand_lookup, "error malformed database schema (processors)"},
    {"SchemaCallOverTheArgumentLimit",
     [] { return processors_with(" CHECK (max(1, 2, 3, 4, 5, 6, 7, 8, 9) > 0)"); },
     brand_lookup, "error malformed database schema (processors)"},
    {"SchemaQueryOverTheCompoundLimit",
     [] {
       std::string terms = "SELECT 1";
       for (int n = 0; n < 16; ++n)
         terms += " UNION ALL SELECT 1";
       return sample_then("CREATE VIEW v AS " + terms + ";");
     },
     brand_lookup, "error malformed database schema (v)"},
    // Real tables whose lookup outgrows the file: only the work budget ends
    // it. Below the budget the same shape finds its row, a hundred times
    // over on one connection.
    // similar() runs one statement per model of the family under one budget
    // for the call. With `id` no key, every by-id lookup reads the whole
    // table: 20,000 Macs would take 20,000^2 row visits, and the call ends
    // when the budget is spent. The sample schema finds a large family
    // whole, Macs through their key and iOS devices through the index on
    // their identifiers.
    {"SimilarOverUnkeyedRowsEndsWithTheBudget",
     [] {
       return "CREATE TABLE processors (id INTEGER PRIMARY KEY, name TEXT);"
              "INSERT INTO processors VALUES (3, 'P3');"
              "CREATE TABLE macs (id INTEGER, name TEXT, description TEXT, "
              "family TEXT, model TEXT, processor_id INTEGER);"
              "INSERT INTO macs (id, family, processor_id) " +
              count_to(20000) + "SELECT x, 'Big', 3 FROM c;";
     },
     big_family_macs, "similar "},
    {"SimilarFindsALargeFamilyOfMacs",
     [] {
       return sample_then("INSERT INTO macs (id, name, family, processor_id) " +
                          count_to(kBigFamily) +
                          "SELECT 100000 + x, 'M' || x, 'Big', 3 FROM c;");
     },
     big_family_macs, "similar 5000"},
    {"SimilarFindsALargeFamilyOfIosDevices",
     [] {
       return sample_then("INSERT INTO ios_devices (id, name, family) " +
                          count_to(kBigFamily) +
                          "SELECT 100000 + x, 'D' || x, 'Big' FROM c;"
                          "INSERT INTO ios_device_identifiers " +
                          count_to(kBigFamily) +
                          "SELECT 100000 + x, 'Device' || x FROM c;");
     },
     big_family_ios, "similar 5000"},
    {"SimilarFindsALargeFamilyOfAndroidDevices",
     [] {
       return sample_then(
           "INSERT INTO android_devices (id, name, family, processor_id) " +
           count_to(kBigFamily) +
           "SELECT 100000 + x, 'A' || x, 'Big', 3 FROM c;"
           "INSERT INTO android_device_identifiers " +
           count_to(kBigFamily) + "SELECT 100000 + x, 'Phone' || x, '' FROM c;");
     },
     big_family_android, "similar 5000"},
    // Each by-id lookup scans 200 unkeyed processors to the last, under the
    // progress handler's interval of 1,000 instructions; together they
    // outrun the budget about ten times, and the call stops once it is
    // spent.
    {"SimilarChargesLookupsShorterThanTheHandlersInterval",
     [] {
       return "CREATE TABLE processors (id INTEGER, name TEXT);"
              "INSERT INTO processors " +
              count_to(200) +
              "SELECT x, 'P' || x FROM c;"
              "CREATE TABLE macs (id INTEGER PRIMARY KEY, name TEXT, "
              "description TEXT, family TEXT, model TEXT, "
              "processor_id INTEGER);"
              "INSERT INTO macs (id, family, processor_id) " +
              count_to(kShortLookupFamily) + "SELECT x, 'Big', 200 FROM c;";
     },
     big_family_macs_cut_short, "cut short"},
    {"SimilarChargesLongLookupsOnce", long_lookup_macs,
     similar_charges_long_lookups_once, "charged once"},
    {"NestedLoopPastTheBudget", [] { return nested_loop(1000); }, brand_lookup,
     "none"},
    {"NestedLoopUnderTheBudget", [] { return nested_loop(100); }, brand_lookup,
     "found 100"},
    {"BudgetIsPerStatement", [] { return nested_loop(100); },
     repeated_brand_lookup, "found 100"},
    // A row over the length limit fails its step; a long row under it is
    // found.
    {"RowOverTheLengthLimit",
     [] {
       return sample_then(
           "INSERT INTO processors (id, name, description) VALUES (1001, "
           "'Long', printf('%.*c', 20000, 'x'));"
           "INSERT INTO processor_identifiers VALUES (1001, 'Hostile Brand');");
     },
     brand_lookup, "none"},
    {"LongRowUnderTheLengthLimit",
     [] {
       return sample_then(
           "INSERT INTO processors (id, name, description) VALUES (1001, "
           "'Long', printf('%.*c', 4000, 'x'));"
           "INSERT INTO processor_identifiers VALUES (1001, 'Hostile Brand');");
     },
     brand_lookup, "found 1001"},
    // A schema statement over the SQL length limit (10,000 bytes of
    // comment, under the length limit) or with an expression deeper than
    // the depth limit (a sum of 100 terms) makes the schema unreadable.
    {"SchemaStatementOverTheSqlLimit",
     [] { return processors_with(" -- " + std::string(10000, 'x') + "\n"); },
     brand_lookup, "error malformed database schema (processors)"},
    {"SchemaExpressionOverTheDepthLimit",
     [] {
       std::string sum = "1";
       for (int n = 1; n < 100; ++n)
         sum += " + 1";
       return processors_with(" CHECK (" + sum + " > 0)");
     },
     brand_lookup, "error unsupported database schema: expression in processors"},
};

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

class HostileDatabaseTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileDatabaseTest, LookupEndsWithItsOutcome) {
  const HostileCase& c = GetParam();
  std::string file = testing_support::make_database(c.database());
  if (c.damage)
    c.damage(file);
  const std::string out = outcome_in_child(file, c.lookup);
  if (c.also && out.starts_with(c.also))
    return;
  EXPECT_EQ(c.expected, out.substr(0, std::string(c.expected).size())) << out;
}

INSTANTIATE_TEST_SUITE_P(Archive,
                         HostileDatabaseTest,
                         ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

// Index terms that are one token, or look like a column with its order,
// yet the engine reads as expressions: refused at the schema's load when
// deeper than a leaf, else by the check. Columns named by keywords, quoted
// or with bytes of 0x80 and up are plain, and accepted.
TEST(HostileIndexTest, TermsTheEngineReadsAsExpressionsAreRefused) {
  struct IndexCase {
    const char* terms;
    const char* expected;
  };
  constexpr char kLeaf[] =
      "error unsupported database schema: index on an expression odd";
  constexpr char kDeeper[] = "error unsupported database schema: expression in odd";
  const IndexCase kCases[] = {
      {"(1)", kLeaf},
      {"(NULL)", kLeaf},
      {"(TRUE)", kLeaf},
      {"(false DESC)", kLeaf},
      {"(0x7f)", kLeaf},
      {"(\",\")", kLeaf},
      {"('ASC')", "found 3"},
      {"(x'00')", kLeaf},
      {"(asc, 1)", kLeaf},
      {"(-ASC)", kDeeper},
      {"(NOT DESC)", kDeeper},
      {"(~ASC)", kDeeper},
      {"(\xc3" "COLLATE-ASC)", kDeeper},
      {"(ASC)", "found 3"},
      {"(\"DESC\" COLLATE NOCASE DESC)", "found 3"},
      {"(\xc3" "COLLATE ASC, \xc3$)", "found 3"},
      // The engine skips a byte-order mark where a token starts.
      {"(\xEF\xBB\xBF" "1)", kLeaf},
      {"(\xEF\xBB\xBF" "NULL)", kLeaf},
      {"(\xEF\xBB\xBF" "0x7f)", kLeaf},
      {"(\xEF\xBB\xBF" "TRUE DESC)", kLeaf},
      {"(ASC, \xEF\xBB\xBF" "ASC)", "found 3"},
  };
  const struct Restore {
    ~Restore() { serve_database(fixture_database()); }
  } restore;
  for (const IndexCase& c : kCases) {
    SCOPED_TRACE(c.terms);
    const std::string db = testing_support::make_database(
        processors_with("") +
        "CREATE TABLE words (\"ASC\", \"DESC\", \"\xc3" "COLLATE\", "
        "\"\xc3$\");"
        "CREATE INDEX odd ON words" +
        c.terms + ";");
    // No term here can cost anything: the lookup runs in this process.
    serve_database(db);
    testing::internal::CaptureStderr();
    const std::string out = brand_lookup();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.expected, out);
  }
}

// Settings that no database can show through a lookup (a SELECT fires no
// trigger and attaches nothing), read back from the open connection: every
// limit lies below the engine's default for a new connection.
TEST(DatabaseProtectionTest, ConnectionCarriesEverySetting) {
  sqlite3* db = gadget::database();
  ASSERT_NE(nullptr, db);
  struct FlagCase {
    int op;
    const char* name;
    int expected;
  };
  const FlagCase kFlags[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, "defensive", 1},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, "trusted schema", 0},
      {SQLITE_DBCONFIG_ENABLE_VIEW, "views", 0},
      {SQLITE_DBCONFIG_ENABLE_TRIGGER, "triggers", 0},
  };
  for (const FlagCase& flag : kFlags) {
    int value = -1;
    ASSERT_EQ(SQLITE_OK, sqlite3_db_config(db, flag.op, -1, &value));
    EXPECT_EQ(flag.expected, value) << flag.name;
  }

  sqlite3* fresh = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &fresh));
  struct LimitCase {
    int id;
    const char* name;
  };
  const LimitCase kLimits[] = {
      {SQLITE_LIMIT_LENGTH, "length"},
      {SQLITE_LIMIT_SQL_LENGTH, "SQL length"},
      {SQLITE_LIMIT_EXPR_DEPTH, "expression depth"},
      {SQLITE_LIMIT_ATTACHED, "attached databases"},
      {SQLITE_LIMIT_VDBE_OP, "program length"},
      {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, "LIKE pattern length"},
      {SQLITE_LIMIT_COLUMN, "columns"},
      {SQLITE_LIMIT_FUNCTION_ARG, "function arguments"},
      {SQLITE_LIMIT_COMPOUND_SELECT, "compound terms"},
  };
  for (const LimitCase& limit : kLimits) {
    EXPECT_LT(sqlite3_limit(db, limit.id, -1),
              sqlite3_limit(fresh, limit.id, -1))
        << limit.name;
  }
  EXPECT_EQ(0, sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, -1));

  // The structural check reads through a small cache; the lookups have the
  // engine's own again.
  const auto cache_size = [](sqlite3* connection) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(connection, "PRAGMA main.cache_size", -1, &stmt, nullptr);
    const int size =
        sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return size;
  };
  EXPECT_NE(0, cache_size(fresh));
  EXPECT_EQ(cache_size(fresh), cache_size(db));
  sqlite3_close(fresh);
}

// The limits on one statement's program and on one LIKE pattern, which no
// schema the connection accepts can reach: a list of 3,000 values makes a
// program of over 4,096 instructions, and a LIKE pattern of 300 bytes is
// refused as it runs. Under the limits both answer.
TEST(DatabaseProtectionTest, LimitsBoundOneStatement) {
  sqlite3* db = gadget::database();
  ASSERT_NE(nullptr, db);
  const auto run = [db](const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (rc == SQLITE_OK)
      rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc;
  };
  const auto values = [](int count) {
    std::string list = "SELECT 0 IN (1";
    for (int n = 2; n <= count; ++n)
      list += "," + std::to_string(n % 10);
    return list + ")";
  };
  const auto like = [](size_t length) {
    return "SELECT 'a' LIKE '" + std::string(length, '%') + "'";
  };
  EXPECT_EQ(SQLITE_ROW, run(values(100)));
  EXPECT_NE(SQLITE_ROW, run(values(3000)));
  EXPECT_EQ(SQLITE_ROW, run(like(200)));
  EXPECT_NE(SQLITE_ROW, run(like(300)));
}

// An engine that refuses or ignores a protective setting leaves the
// database closed, as a failed open does: one line names the call, and the
// lookups fail as on a missing database.
TEST(DatabaseProtectionTest, RefusedSettingLeavesTheDatabaseClosed) {
  struct RefusalCase {
    int* refused;
    int which;
    const char* call;
  };
  const RefusalCase kCases[] = {
      {&g_refused_setting, SQLITE_DBCONFIG_DEFENSIVE,
       "sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &set)"},
      {&g_refused_setting, SQLITE_DBCONFIG_TRUSTED_SCHEMA,
       "sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &set)"},
      {&g_refused_setting, SQLITE_DBCONFIG_ENABLE_VIEW,
       "sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &set)"},
      {&g_refused_setting, SQLITE_DBCONFIG_ENABLE_TRIGGER,
       "sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &set)"},
      {&g_ignored_setting, SQLITE_DBCONFIG_DEFENSIVE,
       "sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &set)"},
      {&g_ignored_setting, SQLITE_DBCONFIG_TRUSTED_SCHEMA,
       "sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &set)"},
      {&g_ignored_setting, SQLITE_DBCONFIG_ENABLE_VIEW,
       "sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &set)"},
      {&g_ignored_setting, SQLITE_DBCONFIG_ENABLE_TRIGGER,
       "sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &set)"},
      {&g_refused_limit, SQLITE_LIMIT_LENGTH,
       "sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 16384)"},
      {&g_refused_limit, SQLITE_LIMIT_SQL_LENGTH,
       "sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 8192)"},
      {&g_refused_limit, SQLITE_LIMIT_EXPR_DEPTH,
       "sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 32)"},
      {&g_refused_limit, SQLITE_LIMIT_ATTACHED,
       "sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0)"},
      {&g_refused_limit, SQLITE_LIMIT_VDBE_OP,
       "sqlite3_limit(db, SQLITE_LIMIT_VDBE_OP, 4096)"},
      {&g_refused_limit, SQLITE_LIMIT_LIKE_PATTERN_LENGTH,
       "sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 256)"},
      {&g_refused_limit, SQLITE_LIMIT_COLUMN,
       "sqlite3_limit(db, SQLITE_LIMIT_COLUMN, 64)"},
      {&g_refused_limit, SQLITE_LIMIT_FUNCTION_ARG,
       "sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, 8)"},
      {&g_refused_limit, SQLITE_LIMIT_COMPOUND_SELECT,
       "sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 16)"},
  };
  for (const RefusalCase& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << (c.refused == &g_ignored_setting ? "ignored " : "refused ")
                 << c.call);
    testing::internal::CaptureStderr();
    *c.refused = c.which;
    gadget::reset_database_for_testing();
    sqlite3* db = gadget::database();
    *c.refused = -1;
    std::string error = "(no exception)";
    try {
      CPUModel::lookup(3);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, db);
    const std::vector<std::string> closed = lines_with(log, "stays closed");
    ASSERT_EQ(1u, closed.size()) << log;
    EXPECT_NE(std::string::npos, closed[0].find("ERROR:db(")) << closed[0];
    const std::string text =
        std::string("] gadget/gadget.db stays closed: ") + c.call + " failed";
    EXPECT_EQ(closed[0].size() - text.size(), closed[0].find(text))
        << closed[0];
    EXPECT_EQ("out of memory", error);
  }
  gadget::reset_database_for_testing();
  ASSERT_NE(nullptr, gadget::database());
  EXPECT_NE(nullptr, CPUModel::lookup(3));
}

// A refused file is final for the whole connection: the connection is
// closed, so nothing can load the refused schema again, and every prepare
// gives the refusal's code, SQLITE_CORRUPT for each refused shape, the
// load's refusals and the structural check's alike.
TEST(DatabaseRefusalTest, RefusedFileClosesTheConnection) {
  struct RefusalCase {
    const char* name;
    std::string sql;
    const char* message;
  };
  const RefusalCase kCases[] = {
      {"expression", processors_with(" CHECK (id + 1 > 0)"),
       "unsupported database schema: expression in processors"},
      {"view", sample_then("CREATE VIEW v AS SELECT 1;"),
       "unsupported database schema: view v"},
      {"load cap", sample_then(tables(2000)),
       "unsupported database schema: loading it runs over 10000 instructions"},
      {"objects", sample_then(tables(49)),
       "unsupported database schema: more than 64 objects"},
      {"pages", brand_index_on_macs_root(),
       "database disk image is malformed: 2nd reference to page "},
  };
  for (const RefusalCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const ScopedDatabase served(testing_support::make_database(c.sql));
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, gadget::database());
    gadget::ScopedStatement stmt;
    EXPECT_EQ(SQLITE_CORRUPT,
              gadget::prepare_statement(gadget::database(), "SELECT 1", -1, stmt));
    EXPECT_EQ(nullptr, stmt.get());
    const std::string first = outcome([] { return CPUModel::lookup(3); });
    const std::string again = outcome([] { return CPUModel::lookup(3); });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string("error ") + c.message, first.substr(0, 6 + strlen(c.message)));
    EXPECT_EQ(first, again);
    EXPECT_EQ(2u, lines_with(log, "cpu_model(77)] sqlite3_prepare_v2(db, sql, -1, "
                                  "&stmt, NULL) failed 11").size())
        << log;
  }
}

// Statements counting from 1 to ?1, a few instructions per row.
constexpr char kCountTo[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
    "WHERE x < ?1) SELECT x FROM c";

// Prepares kCountTo up to `rows` into `stmt`.
void prepare_count(int rows, gadget::ScopedStatement& stmt) {
  ASSERT_EQ(SQLITE_OK, gadget::prepare_statement(gadget::database(), kCountTo,
                                                 -1, stmt));
  ASSERT_EQ(SQLITE_OK, sqlite3_bind_int(stmt.get(), 1, rows));
}

long long vm_steps(const gadget::ScopedStatement& stmt) {
  return sqlite3_stmt_status(stmt.get(), SQLITE_STMTSTATUS_VM_STEP, 0);
}

// Under one budget, a statement held open while others begin and end is
// charged its own instructions, and each of the others its own, all once:
// the charge is exactly the engine's count, for statements longer and
// shorter than the progress handler's interval alike.
TEST(WorkBudgetTest, EveryStatementIsChargedItsOwnInstructionsOnce) {
  gadget::ScopedSharedBudget budget;
  long long steps = 0;
  {
    gadget::ScopedStatement outer;
    prepare_count(3000, outer);
    int rows = 0;
    while (sqlite3_step(outer.get()) == SQLITE_ROW) {
      if (++rows % 400 != 0)
        continue;
      gadget::ScopedStatement inner;
      prepare_count(rows % 800 == 0 ? 20 : 700, inner);
      while (sqlite3_step(inner.get()) == SQLITE_ROW) {
      }
      steps += vm_steps(inner);
    }
    EXPECT_EQ(3000, rows);
    steps += vm_steps(outer);
  }
  EXPECT_GT(steps, 20000);
  EXPECT_EQ(steps, gadget::budget_spent_for_testing());
  EXPECT_FALSE(budget.spent());
}

// A prepare that loads the schema again runs the load's statements inside
// its own lifetime, and the handler charges them; the statement's own
// count, smaller, never takes the charge back.
TEST(WorkBudgetTest, SchemaReloadInAPrepareNeverLowersTheCharge) {
  // Statistics of 1,000 rows: a load of several thousand instructions.
  const ScopedDatabase served(testing_support::make_database(
      sample_then("ANALYZE; INSERT INTO sqlite_stat1 " + count_to(1000) +
                  "SELECT 'processors', NULL, '1' FROM c;")));
  sqlite3* db = gadget::database();
  ASSERT_NE(nullptr, db);
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA writable_schema = RESET",
                                    nullptr, nullptr, nullptr));
  gadget::ScopedSharedBudget budget;
  long long charged = 0;
  {
    gadget::ScopedStatement stmt;
    ASSERT_EQ(SQLITE_OK,
              gadget::prepare_statement(
                  db, "SELECT name FROM processors WHERE id = 3", -1, stmt));
    EXPECT_EQ(SQLITE_ROW, sqlite3_step(stmt.get()));
    charged = gadget::budget_spent_for_testing();
    EXPECT_GE(charged, 2000) << "the prepare loaded no schema";
    EXPECT_LT(vm_steps(stmt), 1000);
  }
  EXPECT_GE(gadget::budget_spent_for_testing(), charged);
}

}  // namespace
