/*
 * Holds the engine object to exact values: default settings, lock offsets, compression streams,
 * hook behaviour, text index words, MD5 and Blowfish results, and locale data. Tests that need an
 * engine build their own, so settings and hooks made in one test do not carry over to the next.
 * The order of calls matters: Start comes before lock regions and custom functions are read, and
 * LoadLocales before the list of locales is searched. Hooks are a user data pointer with a plain
 * function, and the tests swap them in to see which results change.
 */
#include "engines/tarn/core/data_engine.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/locale/locale_table.h"
#include "platform/rtl/format_settings.h"

namespace tarn {
namespace {

// Gives two lowercase digits per byte, high half first, so 0x4E becomes "4e" and 16 digest bytes
// become 32 characters that compare directly with printed test vectors.
std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Runs one engine through two Start and Stop cycles, first with the default limits and then with
// LargeFileSupport, to show that the lock regions follow the settings in force at the later Start.
TEST(DataEngineTest, DefaultsAndLockRegions) {
    TDataEngine engine;
    const TDataEngineSettings& s = engine.Settings();
    EXPECT_EQ(s.LockFileName, "tarn.lck");
    EXPECT_EQ(s.TableBlobBackupExtension, ".bbk");
    EXPECT_EQ(s.TableIndexUpgradeExtension, ".iup");
    EXPECT_EQ(s.MaxTableIndexBufferSize, 65536);
    EXPECT_EQ(s.TableReadLockRetryCount, 32768);
    EXPECT_EQ(s.TableMaxReadLockCount, 100);
    EXPECT_EQ(engine.EngineSignature().size(), 10u);
    // The digest is expected to follow the signature text; the last check of this test changes the
    // text and compares again.
    EXPECT_EQ(engine.SignatureDigest(), Md5OfString(engine.EngineSignature()));
    EXPECT_FALSE(engine.Active());
    engine.Start("tarn.lck");
    EXPECT_TRUE(engine.Active());
    const TLockRegions& r = engine.LockRegions();
    EXPECT_EQ(r.DirectoryLockOffset, 4294901760LL);
    EXPECT_EQ(r.TableLockBase, 4294897664LL);
    // The base is 4,294,967,295 - 200,000,000 = 4,094,967,295. That lies above the 4,000,000,000
    // byte limit on file size, so record lock bytes never fall on file data.
    EXPECT_EQ(r.RecordLockBase, 0xFFFFFFFFLL - 200000000LL);
    EXPECT_EQ(r.MaxFileSize, 4000000000LL);
    engine.Stop();
    // The setting is changed while the engine is stopped, and the new limits are read only after
    // the next Start.
    engine.MutableSettings().LargeFileSupport = true;
    engine.Start("x.lck");
    // With large files the top moves from the 32-bit range to the highest signed 64-bit offset.
    EXPECT_EQ(engine.LockRegions().LockRegionTop, 0x7FFFFFFFFFFFFFFFLL);
    EXPECT_EQ(engine.LockRegions().MaxRecordCount, 1000000000LL);
    EXPECT_EQ(engine.LockFileName(), "x.lck");
    engine.Stop();
    EXPECT_EQ(TDataEngine::TableVersionText(6), "4.00");
    // An unknown version gives an empty text rather than an error, so a caller has to test for it.
    EXPECT_EQ(TDataEngine::TableVersionText(7), "");
    EXPECT_TRUE(TDataEngine::IsKnownTableVersion(6));
    EXPECT_FALSE(TDataEngine::IsKnownTableVersion(7));
    engine.SetSignature("Other sig.");
    EXPECT_EQ(engine.SignatureDigest(), Md5OfString("Other sig."));
}

// Checks both directions of the default compression, then the four ways it must refuse: foreign
// bytes, a cut stream, a result over the caller's limit and a level out of range.
TEST(DataEngineTest, CompressionRoundTripsAndRefusesBadStreams) {
    TDataEngine engine;
    // A null pointer is accepted when the length is 0. The result is still a complete stream with
    // its header, which is why it can be decompressed to nothing.
    std::vector<uint8_t> empty = engine.CompressBuffer(nullptr, 0, 6);
    EXPECT_GE(empty.size(), 2u);
    EXPECT_EQ(empty[0], 0x78);  // a zlib header
    EXPECT_TRUE(engine.DecompressBuffer(empty.data(), empty.size()).empty());
    // The pattern is repeatable and not constant: i = 1 gives 7919 >> 5 = 247, and i = 2 gives
    // 494, cut to 238. At 300,000 bytes the data is long enough to need more than a trivial output
    // buffer.
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i * 7919) >> 5);
    // In zlib level 0 stores without compressing, 1 is the fastest and 9 the strongest.
    // Decompression is not told the level, so one call has to read all three.
    for (int level : {0, 1, 9}) {
        std::vector<uint8_t> packed = engine.CompressBuffer(data.data(), data.size(), level);
        EXPECT_EQ(engine.DecompressBuffer(packed.data(), packed.size()), data) << level;
    }
    // These bytes cannot start a zlib stream: the low half of the first byte is 1 where deflate
    // needs 8, and 1 * 256 + 2 = 258 is no multiple of 31.
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    try {
        engine.DecompressBuffer(junk, sizeof junk);
        ADD_FAILURE();
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), TARN_UNCOMPRESS);
        EXPECT_EQ(e.Text8(), "Tarn Engine Error # 15002 Error uncompressing data");
        // A bare buffer belongs to no table, so the error carries no table name.
        EXPECT_TRUE(e.ErrorTable().empty());
    }
    std::vector<uint8_t> packed = engine.CompressBuffer(data.data(), data.size(), 6);
    packed.resize(packed.size() / 2);  // cut short
    // Half a stream lacks its end and checksum. It must raise, since handing back the part already
    // decoded would pass off lost data as a good result.
    EXPECT_THROW(engine.DecompressBuffer(packed.data(), packed.size()), ETarnEngineError);
    packed = engine.CompressBuffer(data.data(), data.size(), 6);
    // The stream is intact here; it is refused because 300,000 bytes exceed the limit of 1000
    // given as the third argument.
    EXPECT_THROW(engine.DecompressBuffer(packed.data(), packed.size(), 1000), ETarnEngineError);
    EXPECT_THROW(engine.CompressBuffer(data.data(), 10, 12), ETarnEngineError);
}

// Stands in for a compressor with an output that is easy to recognise: the input reversed. It
// counts its calls through userData, which must therefore point to an int, and assign replaces
// whatever the output held before.
void ReverseCompress(void* userData, const uint8_t* input, size_t length,
                     std::vector<uint8_t>& output, int) {
    ++*static_cast<int*>(userData);
    output.assign(input, input + length);
    std::reverse(output.begin(), output.end());
}

TEST(DataEngineTest, HooksReplaceDefaults) {
    TDataEngine engine;
    int calls = 0;
    engine.SetCompressHook(&calls, ReverseCompress);
    const uint8_t in[] = {1, 2, 3};
    EXPECT_EQ(engine.CompressBuffer(in, 3, 1), (std::vector<uint8_t>{3, 2, 1}));
    EXPECT_EQ(calls, 1);
    // Setting a null function brings the built-in compression back; the next check sees output
    // that is no longer the reversed input.
    engine.SetCompressHook(nullptr, nullptr);
    EXPECT_NE(engine.CompressBuffer(in, 3, 1), (std::vector<uint8_t>{3, 2, 1}));

    // Server hooks fire only on a server engine.
    engine.SetServerLogCountHook(nullptr, [](void*, int32_t& count) { count = 7; });
    EXPECT_EQ(engine.DoServerLogCount(), 0);
    engine.SetIsServer(true);
    EXPECT_EQ(engine.DoServerLogCount(), 7);
    // No hook supplies log records, so even a server engine returns a record whose first byte is
    // 0.
    TServerLogRecord record = engine.DoServerLogRecord(1);
    EXPECT_EQ(record[0], 0);

    // Triggers mark the session while they run, and clear the mark when they raise.
    TEngineSession session;
    // The mark is checked inside the hook because it exists only during the call. The throw then
    // takes the path where a mark cleared only after a normal return would stay set, and the
    // exception must still reach the caller.
    engine.SetTriggerHook(nullptr, [](void*, int, TEngineSession* s, void*) {
        EXPECT_TRUE(s->InTrigger());
        throw std::runtime_error("trigger failed");
    });
    EXPECT_THROW(engine.DoTrigger(1, &session, nullptr), std::runtime_error);
    EXPECT_FALSE(session.InTrigger());

    // Custom functions are looked up without regard to case.
    engine.SetCustomFunctionsHook(
        nullptr, [](void*, std::vector<std::unique_ptr<TCustomFunction>>& t, size_t max) {
            EXPECT_EQ(max, 1023u);
            t.push_back(std::make_unique<TCustomFunction>("DaysBetween"));
        });
    // The lookup follows Start, and Stop must leave the list empty; otherwise a second Start would
    // add the same functions again.
    engine.Start("tarn.lck");
    ASSERT_NE(engine.FindCustomFunction("DAYSBETWEEN"), nullptr);
    EXPECT_EQ(engine.FindCustomFunction("other"), nullptr);
    engine.Stop();
    EXPECT_EQ(engine.CustomFunctionCount(), 0u);

    // Sessions come from the session layer's factory.
    EXPECT_THROW(engine.CreateSession(), ETarnEngineError);
    // The factory hands over a unique_ptr while CreateSession returns a plain pointer, so the
    // engine keeps the session and the caller gives it back through FreeSession.
    engine.SetSessionFactory([](TDataEngine&) { return std::make_unique<TEngineSession>(); });
    TEngineSession* s1 = engine.CreateSession();
    engine.CreateSession();
    EXPECT_EQ(engine.SessionCount(), 2u);
    // Freeing s1 brings the count from 2 to 1. The stack object passed next was not made by the
    // factory, so deleting it would be undefined behaviour.
    engine.FreeSession(s1);
    engine.FreeSession(&session);  // unknown: ignored
    EXPECT_EQ(engine.SessionCount(), 1u);
}

// Feeds short texts to the word parser with its two flags switched in turn, then adds the token
// and text hooks. The same vector serves for every call, so the parser must replace its content:
// words[0] would otherwise remain "dont".
TEST(DataEngineTest, TextIndexWords) {
    TDataEngine engine;
    TStringList stop;
    TCharSet space, include;
    TDataEngine::GetTextIndexDefaults(stop, space, include);
    ASSERT_EQ(stop.size(), 22u);
    EXPECT_EQ(stop.front(), "A");
    EXPECT_EQ(stop.back(), "WILL");
    std::vector<TTextIndexWord> words;
    engine.ParseTextIndexWords("t", "f", false, true, space, include, words, " ,.;  ");
    EXPECT_TRUE(words.empty());
    engine.ParseTextIndexWords("t", "f", false, true, space, include, words, "don't stop");
    // The apostrophe is dropped without splitting the word. With the fourth argument true,
    // positions are not recorded and read -1.
    EXPECT_EQ(words, (std::vector<TTextIndexWord>{{"dont", -1}, {"stop", -1}}));
    // The third argument decides whether a trailing * survives: true keeps "comp*", false gives
    // "comp".
    engine.ParseTextIndexWords("t", "f", true, true, space, include, words, "comp* x");
    EXPECT_EQ(words[0].Word, "comp*");
    engine.ParseTextIndexWords("t", "f", false, true, space, include, words, "comp* x");
    EXPECT_EQ(words[0].Word, "comp");
    engine.ParseTextIndexWords("t", "f", false, true, space, include, words, std::string(70, 'q'));
    // Words are cut at 61 characters, so the 70 letters lose their last 9.
    EXPECT_EQ(words[0].Word, std::string(61, 'q'));
    engine.ParseTextIndexWords("t", "f", false, false, space, include, words, "ab cd");
    // Positions are zero-based offsets in the text: in "ab cd" the second word starts at 3.
    EXPECT_EQ(words, (std::vector<TTextIndexWord>{{"ab", 0}, {"cd", 3}}));
    // The hook decides through its bool parameter, which hides the character set of the same name
    // outside. Only "cd" is turned away, leaving one word.
    engine.SetTextIndexTokenFilterHook(
        nullptr, [](void*, std::string_view, std::string_view, std::string_view word,
                    bool& include) { include = word != "cd"; });
    engine.ParseTextIndexWords("t", "f", false, false, space, include, words, "ab cd");
    EXPECT_EQ(words.size(), 1u);
    EXPECT_EQ(engine.DoTextIndexFilter("t", "f", "same"), "same");
    engine.SetTextIndexFilterHook(nullptr,
                                  [](void*, std::string_view, std::string_view, std::string& text) {
                                      throw std::runtime_error(text);
                                  });
    // Unlike a trigger, a text filter that raises does not stop the caller: the exception is
    // swallowed and the text comes back unchanged.
    EXPECT_EQ(engine.DoTextIndexFilter("t", "f", "kept"), "kept");
}

TEST(DataEngineTest, CiphersFollowThePublishedVectors) {
    // MD5 (RFC 1321 test suite).
    EXPECT_EQ(Hex(Md5OfString("").data(), 16), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Hex(Md5OfString("abc").data(), 16), "900150983cd24fb0d6963f7d28e17f72");
    TMd5Context md5;
    Md5Init(md5);
    // The 14 bytes arrive in two calls, both short of MD5's 64-byte block, so the context must
    // carry the unfinished block over. The result has to equal the digest taken in one go.
    Md5Update(md5, "message ", 8);
    Md5Update(md5, "digest", 6);
    TDigest d;
    Md5Final(d, md5);
    EXPECT_EQ(Hex(d.data(), 16), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_TRUE(SameDigest(d, Md5OfString("message digest")));
    // Blowfish (Schneier's vectors): key 00..0, plain 00..0 -> 4EF997456198DD78.
    BlowfishContext bf;
    const uint8_t zeroKey[8] = {};
    BlowfishInit(bf, zeroKey, 8, nullptr);
    uint8_t block[8] = {};
    // Input and output are the same array, so both halves must be read before either is written.
    // The decryption below relies on this too.
    BlowfishEncryptBlock(bf, block, block);
    EXPECT_EQ(Hex(block, 8), "4ef997456198dd78");
    const uint8_t key2[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    uint8_t plain2[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // Initialising a used context again must replace the whole key schedule; anything left from
    // the first key would change the result.
    BlowfishInit(bf, key2, 8, nullptr);
    BlowfishEncryptBlock(bf, plain2, block);
    EXPECT_EQ(Hex(block, 8), "0aceab0fc6a0a28d");
    BlowfishDecryptBlock(bf, block, block);
    EXPECT_EQ(Hex(block, 8), Hex(plain2, 8));
}

// Shows how lengths that are no multiple of the 8-byte block are treated, and that no chaining
// state passes from one buffer to the next.
TEST(DataEngineTest, BuffersAreOneCbcRunEach) {
    TDataEngine engine;
    TDigest key = Md5OfString("secret");
    std::unique_ptr<TCryptoContext> ctx = engine.DoCryptoInit(key.data(), key.size());
    EXPECT_EQ(ctx->Size(), 4184u);

    uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
    uint8_t sevenCopy[7];
    std::memcpy(sevenCopy, seven, 7);
    // Seven bytes do not fill one block, so the buffer stays as it was.
    engine.EncryptBuffer(*ctx, seven, 7);
    EXPECT_EQ(std::memcmp(seven, sevenCopy, 7), 0);

    uint8_t twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t original[12];
    std::memcpy(original, twelve, 12);
    // Twelve bytes are one whole block and 4 over: the first 8 change and the last 4 stay in the
    // clear. Decryption must leave the same 4 alone to give the original back.
    engine.EncryptBuffer(*ctx, twelve, 12);
    EXPECT_NE(std::memcmp(twelve, original, 8), 0);
    EXPECT_EQ(std::memcmp(twelve + 8, original + 8, 4), 0);
    engine.DecryptBuffer(*ctx, twelve, 12);
    EXPECT_EQ(std::memcmp(twelve, original, 12), 0);

    uint8_t a[16], b[16];
    std::memset(a, 0x5A, 16);
    std::memset(b, 0x5A, 16);
    engine.EncryptBuffer(*ctx, a, 16);
    engine.EncryptBuffer(*ctx, b, 16);
    EXPECT_EQ(std::memcmp(a, b, 16), 0);     // the chain restarts for every buffer
    EXPECT_NE(std::memcmp(a, a + 8, 8), 0);  // CBC: equal blocks differ
    // A separate context with the same key supplies the unchained result to compare with.
    BlowfishContext ecb;
    BlowfishInit(ecb, key.data(), key.size(), nullptr);
    uint8_t first[8];
    std::memset(first, 0x5A, 8);
    BlowfishEncryptBlock(ecb, first, first);
    EXPECT_EQ(std::memcmp(a, first, 8), 0);  // zero IV: first block as ECB
}

TEST(DataEngineTest, LocalesAndCollation) {
    TDataEngine engine;
    engine.LoadLocales();
    ASSERT_FALSE(engine.Locales().empty());
    EXPECT_EQ(engine.Locales()[0]->LocaleName(), "ANSI Standard");
    EXPECT_EQ(engine.Locales()[0]->LocaleAbbreviation(), "ANSI");
    EXPECT_EQ(engine.FindLocaleID("ansi standard"), 0u);
    EXPECT_TRUE(engine.LocaleExists("ansi standard"));
    // ID 0 means both the ANSI locale and a name not found, so the ID alone cannot tell them
    // apart; LocaleExists must be asked.
    EXPECT_EQ(engine.FindLocaleID("No Such Locale"), 0u);
    EXPECT_FALSE(engine.LocaleExists("No Such Locale"));
    EXPECT_TRUE(engine.IsValidLocaleID(0));
    EXPECT_TRUE(engine.IsValidLocaleID(1033));
    EXPECT_FALSE(engine.IsValidLocaleID(0x7FFF));
    EXPECT_TRUE(engine.LocaleExists("German (German Phone Book)"));
    // 0x10407 is language 0x0407 = 1031 with sort order 1 above it in the upper 16 bits. The loop
    // below checks that plain 1031 is listed beside it.
    EXPECT_EQ(engine.FindLocaleID("German (German Phone Book)"), 0x10407u);
    uint32_t german = 0;
    for (const auto& l : engine.Locales()) {
        if (l->LocaleID() == 1031)
            german = l->LocaleID();
    }
    EXPECT_EQ(german, 1031u);

    // An unknown ID is not an error here: it gets the plain table in which byte c stands at place
    // c.
    const auto& ansi = engine.GetLocaleCollation(0x7FFF);
    for (int c = 0; c < 256; ++c)
        ASSERT_EQ(ansi[c], c);
    const auto& english = engine.GetLocaleCollation(1033);
    EXPECT_EQ(english[0], 0);
    // The table lists byte values in sorting order, so each of the 256 must occur; a missing one
    // would have no place in comparisons.
    std::vector<bool> seen(256, false);
    for (uint8_t c : english)
        seen[c] = true;
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
    // Letters come in alphabetical order, whatever their codes.
    auto pos = [&](uint8_t c) {
        return std::find(english.begin(), english.end(), c) - english.begin();
    };
    EXPECT_LT(pos('a'), pos('b'));
    EXPECT_LT(pos('B'), pos('c'));
    EXPECT_LT(pos('9'), pos('a'));

    TEngineFormatSettings fs;
    engine.GetLocaleFormatSettings(0, fs);
    EXPECT_EQ(fs.ShortDateFormat, "yyyy-mm-dd");
    EXPECT_EQ(fs.DateSeparator, '-');
    // Month and day arrays count from 0, so index 4 is May and day 0 is Sunday.
    EXPECT_EQ(fs.LongMonthNames[4], "May");
    EXPECT_EQ(fs.ShortDayNames[0], "Sun");
    engine.GetLocaleFormatSettings(1031, fs);
    EXPECT_EQ(fs.DecimalSeparator, ',');
    // Names are held in a single-byte code page, with 0xE4 for the umlaut, and not in UTF-8.
    EXPECT_EQ(fs.LongMonthNames[2], "M\xE4rz");
    engine.GetLocaleFormatSettings(1033, fs);
    EXPECT_NE(fs.ShortTimeFormat.find("AMPM"), std::string::npos);

    TEngineFormatSettings saved;
    // Saves the current settings, swaps in the German ones and reads them back whole. The last
    // line restores the saved ones, so that nothing later runs with German separators.
    engine.GetCurrentFormatSettings(saved);
    engine.GetLocaleFormatSettings(1031, fs);
    engine.SetCurrentFormatSettings(fs);
    TEngineFormatSettings now;
    engine.GetCurrentFormatSettings(now);
    EXPECT_EQ(now, fs);
    engine.SetCurrentFormatSettings(saved);
}

// Goes through five locales and checks that each is valid, listed, and has both its own formats
// and a usable collation table.
TEST(DataEngineTest, ProductLocalesHaveCollationAndFormats) {
    TDataEngine engine;
    engine.LoadLocales();
    struct Case {
        uint32_t Locale;
        char DecimalSeparator;
        const char* JanuaryName;
    };
    // Locale 2058 is Spanish as used in Mexico, which is why it has a decimal point where the
    // other non-English rows have a comma.
    const Case cases[] = {{1033, '.', "January"},
                          {1031, ',', "Januar"},
                          {1036, ',', "janvier"},
                          {2070, ',', "janeiro"},
                          {2058, '.', "enero"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Locale);
        EXPECT_TRUE(engine.IsValidLocaleID(c.Locale));
        bool listed = std::any_of(engine.Locales().begin(), engine.Locales().end(),
                                  [&](const auto& l) { return l->LocaleID() == c.Locale; });
        EXPECT_TRUE(listed);
        TEngineFormatSettings fs;
        engine.GetLocaleFormatSettings(c.Locale, fs);
        EXPECT_EQ(fs.DecimalSeparator, c.DecimalSeparator);
        EXPECT_EQ(fs.LongMonthNames[0], c.JanuaryName);
        const auto& table = engine.GetLocaleCollation(c.Locale);
        EXPECT_EQ(table[0], 0);
        // The parameter is uint8_t so that '\xE9', negative where char is signed, becomes 233 and
        // can match a table entry.
        auto pos = [&](uint8_t ch) {
            return std::find(table.begin(), table.end(), ch) - table.begin();
        };
        EXPECT_LT(pos('e'), pos('f'));
        EXPECT_LT(pos('\xE9'), pos('f'));  // e-acute sorts with e, before f
    }
}

}  // namespace
}  // namespace tarn
