#include "Sql.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// The FTS5 tokenizer "ledger_ngram". A document yields every run of one, two
// and three characters (UTF-8 code points) of its text, with the ASCII letters
// lower-cased and everything else as it is, so a keyword of up to three
// characters is one token and a longer one is contained in its trigrams. A
// query string is one token, folded the same way: callers quote each n-gram.
// U+0000 ends a run: no token holds a NUL byte, since FTS5 keeps the terms of
// its pending writes as C strings and would store such a token cut at the NUL
// (an index that no longer matches its documents).

namespace Ledger {

namespace {

struct Tokenizer
{
};

int createTokenizer(void*, const char**, int, Fts5Tokenizer** out)
{
    *out = reinterpret_cast<Fts5Tokenizer*>(new Tokenizer());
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

int tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int size,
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
    char folded[3 * 4 + 1];
    for (int begin = 0; begin < size;) {
        if (text[begin] == '\0') {
            ++begin;
            continue;
        }
        int end = begin;
        for (int n = 1; n <= 3 && end < size && text[end] != '\0'; ++n) {
            end = charEnd(text, size, end);
            const int length = std::min(end - begin, static_cast<int>(sizeof(folded)));
            for (int i = 0; i < length; ++i) {
                const char c = text[begin + i];
                folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            }
            const int rc = token(ctx, 0, folded, length, begin, end);
            if (rc != SQLITE_OK)
                return rc;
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

} // namespace Ledger
