#include "Sql.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The FTS5 tokenizer "ledger_ngram [min max]". A document yields every run of
// min to max characters (UTF-8 code points; 1 to 3 by default) of its text,
// with the ASCII letters lower-cased and everything else as it is. The
// n-grams starting at one character share its position, so in a table with
// positions the trigrams of a longer keyword, as a phrase, match exactly
// where it occurs. A query string is one token, folded the same way:
// callers quote each n-gram.
// U+0000 ends a run: no token holds a NUL byte, since FTS5 keeps the terms of
// its pending writes as C strings and would store such a token cut at the NUL
// (an index that no longer matches its documents). The runs on both sides of
// NULs are kept apart by one token no keyword yields (a lone 0xFF byte,
// never part of UTF-8), so no phrase spans them.

namespace Ledgerwick {

namespace {

struct Tokenizer
{
    int minChars = 1;
    int maxChars = 3;
};

constexpr int kMaxChars = 3;
const char kGap[] = "\xff";

int createTokenizer(void*, const char** args, int count, Fts5Tokenizer** out)
{
    Tokenizer t;
    if (count >= 1)
        t.minChars = std::atoi(args[0]);
    if (count >= 2)
        t.maxChars = std::atoi(args[1]);
    if (count > 2 || t.minChars < 1 || t.maxChars < t.minChars || t.maxChars > kMaxChars)
        return SQLITE_ERROR;
    *out = reinterpret_cast<Fts5Tokenizer*>(new Tokenizer(t));
    return SQLITE_OK;
}

void deleteTokenizer(Fts5Tokenizer* tokenizer)
{
    delete reinterpret_cast<Tokenizer*>(tokenizer);
}

// The end of the character that starts at i (never past size).
int charEnd(const char* text, int size, int i)
{
    ++i;
    while (i < size && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80)
        ++i;
    return i;
}

int tokenize(Fts5Tokenizer* self, void* ctx, int flags, const char* text, int size,
             int (*token)(void*, int, const char*, int, int, int))
{
    if (size <= 0)
        return SQLITE_OK;
    if (flags & FTS5_TOKENIZE_QUERY) {
        std::string folded(text, static_cast<size_t>(size));
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return token(ctx, 0, folded.data(), size, 0, size);
    }

    // Read in place: a document may be tens of megabytes. Each n-gram is
    // folded into a small buffer of its own.
    const Tokenizer& t = *reinterpret_cast<const Tokenizer*>(self);
    char folded[kMaxChars * 4 + 1];
    bool afterRun = false, gap = false;
    for (int begin = 0; begin < size;) {
        if (text[begin] == '\0') {
            gap = afterRun;
            ++begin;
            continue;
        }
        if (gap) {
            const int rc = token(ctx, 0, kGap, 1, begin, begin);
            if (rc != SQLITE_OK)
                return rc;
            gap = false;
        }
        int end = begin;
        int flags = 0;
        for (int n = 1; n <= t.maxChars && end < size && text[end] != '\0'; ++n) {
            end = charEnd(text, size, end);
            if (n < t.minChars)
                continue;
            const int length = std::min(end - begin, static_cast<int>(sizeof(folded)));
            for (int i = 0; i < length; ++i) {
                const char c = text[begin + i];
                folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            }
            const int rc = token(ctx, flags, folded, length, begin, end);
            if (rc != SQLITE_OK)
                return rc;
            flags = FTS5_TOKEN_COLOCATED;
            afterRun = true;
        }
        begin = charEnd(text, size, begin);
    }
    return SQLITE_OK;
}

fts5_api* fts5Of(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
    return api;
}

} // namespace

bool registerNgramTokenizer(sqlite3* db)
{
    fts5_api* api = fts5Of(db);
    if (!api || api->iVersion < 2)
        return false;
    fts5_tokenizer methods {createTokenizer, deleteTokenizer, tokenize};
    return api->xCreateTokenizer(api, kNgramTokenizer, nullptr, &methods, nullptr) == SQLITE_OK;
}

} // namespace Ledgerwick
