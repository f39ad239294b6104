// Values beside the plain data they stand for, 1,000,000 of each kind:
//   compare integers   TWDBValue::Compare of Integer values      int32_t three-way compare
//   stream integers    SaveToStream + LoadFromStream             NULL byte + 4 bytes to a vector
//   compare texts      TWDBValue::Compare (binary collation)    std::u16string_view::compare
//   stream texts       SaveToStream + LoadFromStream             NULL byte + count + UTF-16
// Texts are 8 characters ("EQ-00042"), the size of the product's equipment codes; they fit
// the value's inline buffer. The main() is in wdb_foundation_bench.cpp.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engines/wrendb/foundation/wdb_contained_value.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"

namespace {

using wrendb::TWDBContainedValue;
using wrendb::TWDBDataType;
using wrendb::TWDBMemoryStream;

constexpr int kCount = 1000000;

int32_t Number(int i) {
    return static_cast<int32_t>((static_cast<uint32_t>(i) * 2654435761u) % 1000003u);
}

std::u16string Code(int i) {
    std::u16string text = u"EQ-00000";
    int n = Number(i) % 100000;
    for (int p = 7; p >= 3; --p) {
        text[p] = static_cast<char16_t>(u'0' + n % 10);
        n /= 10;
    }
    return text;
}

std::vector<std::unique_ptr<TWDBContainedValue>> MakeValues(TWDBDataType type) {
    std::vector<std::unique_ptr<TWDBContainedValue>> values;
    values.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        auto value = std::make_unique<TWDBContainedValue>(wrendb::kCharSetUnicode);
        value->SetDataType(type);
        if (type == TWDBDataType::Integer) {
            value->SetAsInteger(Number(i));
        } else {
            value->SetAsString(Code(i));
        }
        values.push_back(std::move(value));
    }
    return values;
}

const std::vector<std::unique_ptr<TWDBContainedValue>>& Integers() {
    static const auto values = MakeValues(TWDBDataType::Integer);
    return values;
}

const std::vector<std::unique_ptr<TWDBContainedValue>>& Texts() {
    static const auto values = MakeValues(TWDBDataType::Char);
    return values;
}

void CompareValues(benchmark::State& state,
                   const std::vector<std::unique_ptr<TWDBContainedValue>>& values) {
    for (auto _ : state) {
        int sum = 0;
        for (int i = 0; i + 1 < kCount; ++i) {
            sum += values[i]->Compare(*values[i + 1], 0, false, 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
}

void StreamValues(benchmark::State& state,
                  const std::vector<std::unique_ptr<TWDBContainedValue>>& values) {
    TWDBMemoryStream stream(wrendb::kCharSetUnicode);
    for (auto _ : state) {
        stream.SetSize(0);
        for (const auto& value : values) {
            value->SaveToStream(stream);
        }
        stream.SetPosition(0);
        for (const auto& value : values) {
            value->LoadFromStream(stream);
        }
        benchmark::DoNotOptimize(stream.Size());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_CompareIntegers_WrenDB(benchmark::State& state) {
    CompareValues(state, Integers());
}
BENCHMARK(BM_CompareIntegers_WrenDB)->Unit(benchmark::kMillisecond);

void BM_CompareIntegers_Plain(benchmark::State& state) {
    std::vector<int32_t> numbers(kCount);
    for (int i = 0; i < kCount; ++i) {
        numbers[i] = Number(i);
    }
    for (auto _ : state) {
        int sum = 0;
        for (int i = 0; i + 1 < kCount; ++i) {
            sum += numbers[i] < numbers[i + 1] ? -1 : (numbers[i] > numbers[i + 1] ? 1 : 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
}
BENCHMARK(BM_CompareIntegers_Plain)->Unit(benchmark::kMillisecond);

void BM_StreamIntegers_WrenDB(benchmark::State& state) {
    StreamValues(state, Integers());
}
BENCHMARK(BM_StreamIntegers_WrenDB)->Unit(benchmark::kMillisecond);

void BM_StreamIntegers_Plain(benchmark::State& state) {
    std::vector<int32_t> numbers(kCount);
    for (int i = 0; i < kCount; ++i) {
        numbers[i] = Number(i);
    }
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        buffer.clear();
        for (int32_t n : numbers) {
            buffer.push_back(0);
            const size_t at = buffer.size();
            buffer.resize(at + 4);
            std::memcpy(buffer.data() + at, &n, 4);
        }
        size_t at = 0;
        for (int32_t& n : numbers) {
            const bool isNull = buffer[at++] != 0;
            benchmark::DoNotOptimize(isNull);
            std::memcpy(&n, buffer.data() + at, 4);
            at += 4;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_StreamIntegers_Plain)->Unit(benchmark::kMillisecond);

void BM_CompareTexts_WrenDB(benchmark::State& state) {
    CompareValues(state, Texts());
}
BENCHMARK(BM_CompareTexts_WrenDB)->Unit(benchmark::kMillisecond);

void BM_CompareTexts_StringView(benchmark::State& state) {
    std::vector<std::u16string> texts;
    texts.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        texts.push_back(Code(i));
    }
    for (auto _ : state) {
        int sum = 0;
        for (int i = 0; i + 1 < kCount; ++i) {
            const int r = std::u16string_view(texts[i]).compare(texts[i + 1]);
            sum += r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (kCount - 1));
}
BENCHMARK(BM_CompareTexts_StringView)->Unit(benchmark::kMillisecond);

void BM_StreamTexts_WrenDB(benchmark::State& state) {
    StreamValues(state, Texts());
}
BENCHMARK(BM_StreamTexts_WrenDB)->Unit(benchmark::kMillisecond);

void BM_StreamTexts_Plain(benchmark::State& state) {
    std::vector<std::u16string> texts;
    texts.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        texts.push_back(Code(i));
    }
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        buffer.clear();
        for (const auto& text : texts) {
            const auto count = static_cast<int32_t>(text.size());
            const size_t at = buffer.size();
            buffer.resize(at + 5 + 2 * text.size());
            buffer[at] = 0;
            std::memcpy(buffer.data() + at + 1, &count, 4);
            std::memcpy(buffer.data() + at + 5, text.data(), 2 * text.size());
        }
        size_t at = 0;
        for (auto& text : texts) {
            int32_t count = 0;
            std::memcpy(&count, buffer.data() + at + 1, 4);
            text.assign(reinterpret_cast<const char16_t*>(buffer.data() + at + 5),
                        static_cast<size_t>(count));
            at += 5 + 2 * static_cast<size_t>(count);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_StreamTexts_Plain)->Unit(benchmark::kMillisecond);

}  // namespace
