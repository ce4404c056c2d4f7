// The file table, chains and blocks, keys and ids, versions, file reports
// and the key order.
#include "omxio_files_test_util.h"

using namespace omxtest;

namespace {

using OmxFiles = OmxTest;

// Chain 0 maps to "General"; a positive chain maps to "Image.Psd" and a negative one to
// "Image.Error", with ".n" added only when the magnitude n is above 1. For example, 2 gives
// "Image.Psd.2" and -3 gives "Image.Error.3".
TEST_F(OmxFiles, MemoryNumbersGiveChainKeys) {
  struct Case {
    int chain;
    const char *key;
  };
  // The last case is written as -2147483647 - 1 because 2147483648 does not fit in an int literal.
  // Its key shows that the magnitude is printed as 2147483648, so taking the magnitude must not
  // overflow.
  const Case cases[] = {{0, "General"},      {1, "Image.Psd"},     {-1, "Image.Error"},
                        {2, "Image.Psd.2"},  {-3, "Image.Error.3"}, {1000, "Image.Psd.1000"},
                        {-2147483647 - 1, "Image.Error.2147483648"}};
  for (const Case &c : cases) {
    char buffer[65];
    ASSERT_NE(default_chain_key(buffer, sizeof buffer, c.chain), nullptr) << c.chain;
    EXPECT_STREQ(buffer, c.key) << c.chain;
  }
  int err = 0;
  int s = Open(dir + "/a.omx", "new", &err);
  ASSERT_GE(s, 0);
  char buffer[65];
  // With no key in the General block, find_chainkey gives the same default that default_chain_key
  // builds.
  ASSERT_EQ(find_chainkey(s, -3, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "Image.Error.3");
  // "OMX_DataKey-4294967295" names memory -1.
  ASSERT_EQ(insert_symbol(stream_file(s)->GeneralBlock, "OMX_DataKey-4294967295", "Variance", nullptr), 0);
  // Once the General block holds that key, its value replaces the default name "Image.Error" for
  // memory -1.
  ASSERT_EQ(find_chainkey(s, -1, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "Variance");
  // Stream numbers 20 and -1 are out of range (see InvalidStream in OpeningBlocks), so the lookup
  // fails without any file.
  EXPECT_EQ(find_chainkey(20, 1, buffer, sizeof buffer), -1);
  EXPECT_EQ(find_chainkey(-1, 1, buffer, sizeof buffer), -1);
  Close(s);
}

// Chain 0 always gives "All" whatever the block number; any other chain, negative included, gives
// the block number as decimal text.
TEST_F(OmxFiles, BlockKeysAndIds) {
  char buffer[65];
  ASSERT_EQ(find_blockkey(1, 42, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "42");
  ASSERT_EQ(find_blockkey(0, 42, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "All");
  ASSERT_EQ(find_blockkey(-1, -7, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "-7");

  char id[40];
  char *block = nullptr, *chain = nullptr;
  // Passing sizeof id - 1 leaves room for the terminator. The text is split at its first dot: the
  // part before is the block and the rest is the chain.
  ASSERT_EQ(split_block_id(id, sizeof id - 1, "5.Image.Error", &block, &chain), 0);
  EXPECT_STREQ(block, "5");
  EXPECT_STREQ(chain, "Image.Error");
  // With no dot, the whole text is the block and chain points at an empty string.
  ASSERT_EQ(split_block_id(id, sizeof id - 1, "nodot", &block, &chain), 0);
  EXPECT_STREQ(block, "nodot");
  EXPECT_STREQ(chain, "");
  ASSERT_EQ(split_block_id(id, 3, "12345.x", &block, &chain), 0);  // at most buflen characters
  EXPECT_STREQ(block, "123");

  // The number is zero-padded to six digits, and wider numbers print in full: 2 gives 000002,
  // 1234567 stays seven digits.
  EXPECT_STREQ(header_id(2), "OH:000002:000000:000000");
  EXPECT_STREQ(header_id(1234567), "OH:1234567:000000:000000");
  EXPECT_EQ(block_id(nullptr), nullptr);
}

// Chain keys match regardless of case and blanks, and the first spelling is kept. Block keys
// compare as numbers, so "007" and "+7" find "7".
TEST_F(OmxFiles, BlocksCompareAsNumbersAndChainsWithoutCase) {
  int err = 0;
  int s = Open(dir + "/a.omx", "temp", &err);
  ASSERT_GE(s, 0);
  DFile *file = stream_file(s);
  DChain *chain = nullptr, *again = nullptr;
  ASSERT_EQ(insert_data_chain(file, "Image.Psd", &chain), 0);
  ASSERT_EQ(insert_data_chain(file, "IMAGE . psd", &again), 0);
  EXPECT_EQ(chain, again);
  EXPECT_EQ(chain->ChainKey, "Image.Psd");
  EXPECT_EQ(search_data_chain(file, "image.psd", &again), 0);
  EXPECT_EQ(search_data_chain(file, "Image.Error", &again), -1);
  EXPECT_EQ(again, nullptr);
  DBlock *b7 = nullptr, *b = nullptr;
  for (const char *key : {"10", "9", "7", "-2", "100"}) ASSERT_EQ(insert_data_block(chain, key, &b), 0);
  ASSERT_EQ(search_data_block(chain, "007", &b7), 0);
  EXPECT_EQ(b7->BlockKey, "7");
  EXPECT_EQ(search_data_block(chain, "+7", &b), 0);
  EXPECT_EQ(b, b7);
  EXPECT_EQ(search_data_block(chain, "8", &b), -1);
  std::vector<std::string> order;
  for (auto &e : chain->BlockList) order.push_back(e.second.BlockKey);
  // The order is numeric: as strings it would be "-2", "10", "100", "7", "9".
  EXPECT_EQ(order, (std::vector<std::string>{"-2", "7", "9", "10", "100"}));
  // The flags start set the wrong way, so the check proves init_data_block_flags writes both
  // fields instead of leaving them.
  DBFlags flags;
  flags.BadBlock = 1;
  flags.DataExternal = 0;
  init_data_block_flags(&flags);
  EXPECT_TRUE(flags.DataExternal && !flags.BadBlock);
  SEFlags sflags;
  sflags.Read = 1;
  init_symbol_element_flags(&sflags);
  EXPECT_FALSE(sflags.Read);
  // A new block has only DataExternal.
  EXPECT_TRUE(b7->Flags.DataExternal);
  EXPECT_FALSE(b7->Flags.HeaderExternal || b7->Flags.DiskBlockUsed || b7->Flags.BadBlock);
  // Each block keeps a pointer back to the chain it was inserted into.
  EXPECT_EQ(b7->Chain, chain);
  // Keys longer than 64 characters are cut, with a warning.
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(insert_data_chain(file, std::string(70, 'c').c_str(), &chain), 0);
  std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(chain->ChainKey, std::string(64, 'c'));
  // ChainKeyLen keeps the length of the given text, 70, while the stored key holds only the first
  // 64 characters; the warning quotes the first 10.
  EXPECT_EQ(chain->ChainKeyLen, 70);
  EXPECT_EQ(warning, "\nWARNING: The length 70 | 70 of cccccccccc... exceeds 64\n");
  // After freeing, the chain is no longer found under its cut key, so free_data_chain also removes
  // it from the file.
  EXPECT_EQ(free_data_chain(chain), 0);
  EXPECT_EQ(search_data_chain(file, std::string(64, 'c').c_str(), &chain), -1);
  Close(s);
}

// Leading text before the first digit is skipped, a missing minor becomes 0, and trailing letters
// are ignored. The minor prints with two digits, so "2.5" reads as minor 5 and prints as "2.05".
TEST_F(OmxFiles, Versions) {
  struct Case {
    const char *text;
    int major, minor;
    const char *printed;
  };
  const Case cases[] = {{"2.42", 2, 42, "2.42"}, {"V1", 1, 0, "1.00"}, {"version 2.5", 2, 5, "2.05"},
                        {"  3.10b", 3, 10, "3.10"}};
  for (const Case &c : cases) {
    DFVersion v;
    ASSERT_EQ(str2version(c.text, &v), 0) << c.text;
    EXPECT_EQ(v.Major, c.major) << c.text;
    EXPECT_EQ(v.Minor, c.minor) << c.text;
    char buffer[16];
    EXPECT_STREQ(version2str(buffer, sizeof buffer, v), c.printed) << c.text;
  }
  DFVersion v;
  ::testing::internal::CaptureStderr();
  // Text without digits fails with -1 and reports a severe error on stderr.
  EXPECT_EQ(str2version("none", &v), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "SEVERE ERROR converting version string \"none\"\n");
  // The major decides first: 2.0 is above 1.99 but below 2.42, so the minor is compared only when
  // the majors are equal.
  EXPECT_EQ(compare_versions(DFVersion{2, 0}, DFVersion{1, 99}), 1);
  EXPECT_EQ(compare_versions(DFVersion{2, 0}, DFVersion{2, 42}), -1);
  EXPECT_EQ(compare_versions(DFVersion{2, 42}, DFVersion{2, 42}), 0);
}

// A report shows the position in decimal and hex (512 as 0x200) and "(no block read)" before any
// block is read. A null message, as in the warning, leaves out the message line.
TEST_F(OmxFiles, FileReports) {
  int err = 0;
  int s = Open(dir + "/r.omx", "new", &err);
  ASSERT_GE(s, 0);
  DFile *file = stream_file(s);
  std::string path = dir + "/report.txt";
  FILE *out = std::fopen(path.c_str(), "w");
  print_file_error(out, file, 512, "Something");
  print_file_warning(out, file, 255, nullptr);
  std::fclose(out);
  EXPECT_EQ(ReadFile(path), "\n   OMX FILE ERROR\n   Something\n   File name    : " + dir +
                                "/r.omx\n   File position: 512 (0x200)\n   Last block ID: (no block read)\n\n"
                                "\n   OMX FILE WARNING\n   File name    : " + dir +
                                "/r.omx\n   File position: 255 (0xff)\n   Last block ID: (no block read)\n\n");
  Close(s);
}

TEST_F(OmxFiles, StreamsAndModes) {
  int err = 0;
  std::string name = dir + "/a.omx";
  int s = Open(name, "new", &err);
  ASSERT_GE(s, 0);
  DFile *table = file_table();
  // search_stream matches the file through "./" and "../dir/" spellings of its path, so the stored
  // name is compared after path resolution.
  EXPECT_EQ(search_stream(table, name.c_str()), s);
  EXPECT_EQ(search_stream(table, (dir + "/./a.omx").c_str()), s);
  EXPECT_EQ(search_stream(table, (dir + "/../" + dir.substr(dir.rfind('/') + 1) + "/a.omx").c_str()), s);
  EXPECT_EQ(search_stream(table, (dir + "/b.omx").c_str()), -1);
  // A stream opened "new" passes the "read", "new" and "any" checks but not "old" or "temp".
  EXPECT_EQ(check_mode(s, "read"), 0);
  EXPECT_EQ(check_mode(s, "new"), 0);
  EXPECT_EQ(check_mode(s, "any"), 0);
  EXPECT_EQ(check_mode(s, "old"), -1);
  EXPECT_EQ(check_mode(s, "temp"), -1);
  EXPECT_EQ(check_mode(25, "read"), -1);
  std::vector<float> v = {1};
  // One block is written so the file exists on disk for the "read" and "old" reopenings below.
  ASSERT_EQ(WriteFloats(s, 1, 1, {1}, v, &err), 0);
  Close(s);
  s = Open(name, "read", &err);
  ASSERT_GE(s, 0);
  EXPECT_EQ(check_mode(s, "read"), 0);
  EXPECT_EQ(check_mode(s, "old"), -1);
  EXPECT_EQ(check_mode(s, "any"), -1);
  DBlock *block = nullptr;
  // Writing is refused on a stream opened "read", and err tells that apart from a bad stream.
  EXPECT_EQ(open_write_block(s, 2, 1, &block, &err), -1);
  EXPECT_EQ(err, FileIsNotWritable);
  Close(s);
  s = Open(name, "old", &err);
  ASSERT_GE(s, 0);
  EXPECT_EQ(check_mode(s, "old"), 0);
  EXPECT_EQ(check_mode(s, "new"), -1);
  Close(s);
}

TEST_F(OmxFiles, OpeningBlocks) {
  int err = 0;
  DBlock *block = nullptr;
  // Out-of-range streams give InvalidStream, while stream 3 is in range but unused and gives
  // NoFileOpen.
  EXPECT_EQ(open_read_block(20, 1, 1, &block, &err), -1);
  EXPECT_EQ(err, InvalidStream);
  EXPECT_EQ(open_write_block(-1, 1, 1, &block, &err), -1);
  EXPECT_EQ(err, InvalidStream);
  EXPECT_EQ(open_read_block(3, 1, 1, &block, &err), -1);
  EXPECT_EQ(err, NoFileOpen);
  std::string name = dir + "/o.omx";
  int s = Open(name, "new", &err);
  ASSERT_GE(s, 0);
  std::vector<float> v = {1, 2};
  ASSERT_EQ(WriteFloats(s, 1, 1, {2}, v, &err), 0);
  Close(s);
  s = Open(name, "read", &err);
  ASSERT_GE(s, 0);
  // A missing block returns 1, not -1, with err set to CouldNotFindHeader; this holds for an
  // absent chain and for an absent block number.
  EXPECT_EQ(open_read_block(s, 2, 1, &block, &err), 1);
  EXPECT_EQ(err, CouldNotFindHeader);
  EXPECT_EQ(open_read_block(s, 1, 5, &block, &err), 1);
  ASSERT_EQ(open_read_block(s, 1, 1, &block, &err), 0);
  EXPECT_EQ(stream_file(s)->ActiveBlock, block);
  // The block just read becomes the file's ActiveBlock, and its header is in memory.
  EXPECT_FALSE(block->Flags.HeaderExternal);
  // Opening the active block again does not read the file.
  SElement *title = nullptr;
  ASSERT_EQ(insert_symbol(block, "Marker", "in memory", &title), 0);
  DBlock *same = nullptr;
  ASSERT_EQ(open_read_block(s, 1, 1, &same, &err), 0);
  EXPECT_EQ(same, block);
  // The marker exists only in memory, so finding it after the second open shows that the block was
  // not read again.
  EXPECT_EQ(search_symbol(block, "Marker", &title), 0);
  EXPECT_EQ(close_read_block(block, &err), 0);
  Close(s);
}

// The stream is reset after fclose whatever fclose gives: nothing is
// closed twice, and the failure is reported.
TEST_F(OmxFiles, FreeDataFileResetsEntryWhenCloseFails) {
  // After the fixture's reset, entry 7 is unused, so the test fills it by hand instead of through
  // Open.
  DFile *file = &file_table()[7];
  ASSERT_FALSE(file->Used);
  file->Used = 1;
  file->Name = "/dev/full";
  // On Linux, writes to /dev/full fail, so the buffered text makes fclose fail inside
  // free_data_file.
  file->Channel = std::fopen("/dev/full", "w");
  ASSERT_NE(file->Channel, nullptr);
  std::fputs("something that cannot be written", file->Channel);
  EXPECT_EQ(free_data_file(file), -1);
  EXPECT_EQ(file->Used, 0);
  EXPECT_EQ(file->Channel, nullptr);
  EXPECT_TRUE(file->Name.empty());
  // The entry is already reset, so freeing it again does no second fclose and returns 0.
  EXPECT_EQ(free_data_file(file), 0);
  EXPECT_EQ(omx_free_data_file(), 1);
}

// A star matches any run of characters, even an empty one. Unlike a shell glob, "A*B" rejects
// "AXBXB", an empty pattern matches no key, and a pattern without a star must match in full.
TEST_F(OmxFiles, WildcardMatching) {
  struct Case {
    const char *key, *pattern;
    bool match;
  };
  const Case cases[] = {
      {"DIM_1", "DIM_*", true},  {"DIM_", "DIM_*", true},   {"DIM", "DIM_*", false},
      {"HEADERID", "H*", true},  {"AXB", "A*B", true},      {"AXBXB", "A*B", false},
      {"TIME", "TIME", true},    {"TIMES", "TIME", false},  {"TIM", "TIME", false},
      {"ANY", "**", true},       {"", "*", true},           {"X", "", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(keyorder_wildcmp(c.key, c.pattern) == 0, c.match) << c.key << " " << c.pattern;
  // Null sorts lowest: two nulls are equal, only the key gives 1, and only the pattern gives -1.
  EXPECT_EQ(keyorder_wildcmp(nullptr, nullptr), 0);
  EXPECT_EQ(keyorder_wildcmp("A", nullptr), 1);
  EXPECT_EQ(keyorder_wildcmp(nullptr, "A"), -1);
  char buffer[65];
  // Letters are upper-cased and blanks and tabs are dropped; a buffer of 4 keeps three characters
  // and the terminator.
  EXPECT_STREQ(keyorder_strcolup(buffer, sizeof buffer, "Dim _1\t"), "DIM_1");
  EXPECT_STREQ(keyorder_strcolup(buffer, 4, "abcdef"), "ABC");
  EXPECT_EQ(keyorder_compare("dim_ 2", "Dim_*"), 0);
  EXPECT_NE(keyorder_compare("Dummy", "DDummy"), 0);
  // Only the first 64 characters take part, so 70 'a' equals 64 'a'.
  EXPECT_EQ(keyorder_compare(std::string(70, 'a').c_str(), (std::string(64, 'a')).c_str()), 0);
}

// The default table is null-terminated with 38 entries, and "H*" comes last among them. Setting
// null restores the default.
TEST_F(OmxFiles, KeyOrderTables) {
  const char **table = keyorder_table();
  EXPECT_EQ(table, keyorder_DefaultTable);
  size_t n = 0;
  while (table[n]) ++n;
  EXPECT_EQ(n, 38u);
  EXPECT_STREQ(table[0], "ByteOrder");
  EXPECT_STREQ(table[35], "History-*");
  EXPECT_STREQ(table[37], "H*");
  static const char *mine[] = {"B*", nullptr};
  omx_keyorder_set_table(mine);
  EXPECT_EQ(keyorder_table(), mine);
  omx_keyorder_set_table(nullptr);
  EXPECT_EQ(keyorder_table(), keyorder_DefaultTable);
}

// Clearing the read flags counts the symbols, 9 here. The copy puts the block's format symbols,
// only OMX_A here, at fill and advances fill.
TEST_F(OmxFiles, KeyOrderWalkOverABlock) {
  DBlock block;
  for (const char *k : {"Zeta", "OMX_A", "Dim_10", "Dim_2", "Dim_1", "Title", "HS32Z", "History-1", "Alpha"})
    ASSERT_EQ(insert_symbol(&block, k, "v", nullptr), 0);
  unsigned long count = 0;
  ASSERT_EQ(keyorder_clear_symbol_readflags(&block, &count), 0);
  EXPECT_EQ(count, 9u);
  std::vector<SElement *> table(count);
  SElement **fill = table.data();
  ASSERT_EQ(keyorder_copy_formatsymbols(&block, &fill), 0);
  EXPECT_EQ(fill - table.data(), 1);
  std::vector<std::string> order = {table[0]->Key};
  SElement *s = nullptr;
  while (keyorder_next_symbol(&block, &s) == 0 && s) order.push_back(s->Key);
  EXPECT_EQ(order, (std::vector<std::string>{"OMX_A", "Dim_1", "Dim_10", "Dim_2", "Title", "History-1",
                                             "HS32Z", "Alpha", "Zeta"}));
  // The walk stays at its end.
  EXPECT_EQ(keyorder_next_symbol(&block, &s), 0);
  EXPECT_EQ(s, nullptr);
  // A null block fails with -1.
  EXPECT_EQ(keyorder_clear_symbol_readflags(nullptr, &count), -1);
}

}  // namespace
