// Compression and full-text words of TDataEngine.
//
// Compression writes one zlib stream (RFC 1950: deflate, window bits 15, memory level 8, default
// strategy). The output block starts at (n + n/10 + 12) rounded up to 256 bytes and grows by 256
// bytes while deflate stops short of the stream end; decompression starts at 65,536 bytes and
// grows by 65,536. A hook replaces either. Every failure, of zlib or of a hook, raises 15001 or
// 15002 with an empty context and leaves no output behind.

#include <zlib.h>

#include <new>

#include "engines/tarn/core/data_engine.h"

namespace tarn {

std::vector<uint8_t> TDataEngine::CompressBuffer(const uint8_t* input, size_t inputLength,
                                                 int level) {
    std::vector<uint8_t> output;
    bool ok = true;
    try {
        if (FCompressHook) {
            FCompressHook.Routine_(FCompressHook.UserData, input, inputLength, output, level);
        } else {
            z_stream zs{};
            ok = inputLength <= UINT32_MAX && level >= 0 && level <= 9 &&
                 deflateInit2(&zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
            if (ok) {
                size_t start = inputLength + inputLength / 10 + 12;
                output.resize((start + 255) / 256 * 256);
                zs.next_in = const_cast<Bytef*>(input);
                zs.avail_in = static_cast<uInt>(inputLength);
                int rc;
                while (true) {
                    zs.next_out = output.data() + zs.total_out;
                    zs.avail_out = static_cast<uInt>(output.size() - zs.total_out);
                    rc = deflate(&zs, Z_FINISH);
                    if (rc != Z_OK && rc != Z_BUF_ERROR)
                        break;
                    output.resize(output.size() + 256);
                }
                ok = rc == Z_STREAM_END;
                output.resize(zs.total_out);
                deflateEnd(&zs);
            }
        }
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        output.clear();
        RaiseError(TARN_COMPRESS);
    }
    return output;
}

std::vector<uint8_t> TDataEngine::DecompressBuffer(const uint8_t* input, size_t inputLength,
                                                   size_t maxOutputLength) {
    constexpr size_t kStep = 65536;
    std::vector<uint8_t> output;
    bool ok = true;
    try {
        if (FDecompressHook) {
            FDecompressHook.Routine_(FDecompressHook.UserData, input, inputLength, output);
            ok = output.size() <= maxOutputLength;
        } else {
            z_stream zs{};
            ok = inputLength <= UINT32_MAX && inflateInit2(&zs, 15) == Z_OK;
            if (ok) {
                output.resize(kStep);
                zs.next_in = const_cast<Bytef*>(input);
                zs.avail_in = static_cast<uInt>(inputLength);
                int rc;
                while (true) {
                    zs.next_out = output.data() + zs.total_out;
                    zs.avail_out = static_cast<uInt>(output.size() - zs.total_out);
                    rc = inflate(&zs, Z_FINISH);
                    // Only a full output block means "more to come"; anything else ends here.
                    if ((rc != Z_OK && rc != Z_BUF_ERROR) || zs.avail_out != 0)
                        break;
                    if (output.size() >= maxOutputLength)
                        break;
                    output.resize(output.size() + kStep);
                }
                ok = rc == Z_STREAM_END && zs.total_out <= maxOutputLength;
                output.resize(zs.total_out);
                inflateEnd(&zs);
            }
        }
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        output.clear();
        RaiseError(TARN_UNCOMPRESS);
    }
    return output;
}

void TDataEngine::GetTextIndexDefaults(TStringList& stopWords, TCharSet& spaceChars,
                                       TCharSet& includeChars) {
    static const char* const kStopWords[] = {
        "A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
        "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
    stopWords.reserve(stopWords.size() + std::size(kStopWords));
    for (const char* w : kStopWords)
        stopWords.push_back(w);
    spaceChars.reset();
    for (int c = 1; c <= 32; ++c)
        spaceChars.set(c);
    for (char c : std::string_view("*+,-./:;<=>\\`"))
        spaceChars.set(static_cast<uint8_t>(c));
    includeChars.reset();
    for (int c = 'A'; c <= 'Z'; ++c)
        includeChars.set(c);
    for (int c = 'a'; c <= 'z'; ++c)
        includeChars.set(c);
    for (int c = '0'; c <= '9'; ++c)
        includeChars.set(c);
    includeChars.set('_');
    for (int c = 128; c <= 254; ++c)
        includeChars.set(c);
}

void TDataEngine::ParseTextIndexWords(std::string_view table, std::string_view field,
                                      bool wildcards, bool withoutPositions,
                                      const TCharSet& spaceChars, const TCharSet& includeChars,
                                      std::vector<TTextIndexWord>& words, std::string_view text) {
    constexpr size_t kMaxWordLength = 61;
    words.clear();
    std::string word;
    int32_t start = -1;
    auto emit = [&] {
        if (word.empty())
            return;
        bool include = true;
        if (FTextIndexTokenFilterHook) {
            try {
                FTextIndexTokenFilterHook.Routine_(FTextIndexTokenFilterHook.UserData, table, field,
                                                   word, include);
            } catch (...) {
                include = true;  // a failing filter keeps the word
            }
        }
        if (include)
            words.push_back({word, withoutPositions ? -1 : start});
        word.clear();
        start = -1;
    };
    for (size_t j = 0; j < text.size(); ++j) {
        uint8_t c = static_cast<uint8_t>(text[j]);
        bool star = wildcards && c == '*';
        if (spaceChars.test(c) && !star) {
            emit();
        } else if (includeChars.test(c) || star) {
            if (start < 0)
                start = static_cast<int32_t>(j);
            if (word.size() < kMaxWordLength)
                word += static_cast<char>(c);
        }
        // Any other character neither joins nor ends the word.
    }
    emit();
}

std::string TDataEngine::DoTextIndexFilter(std::string_view table, std::string_view field,
                                           std::string_view input) {
    if (!FTextIndexFilterHook)
        return std::string(input);
    std::string text(input);
    try {
        FTextIndexFilterHook.Routine_(FTextIndexFilterHook.UserData, table, field, text);
    } catch (...) {
        return std::string(input);  // a failing filter leaves the text as it is
    }
    return text;
}

}  // namespace tarn
