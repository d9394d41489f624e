#include "Sql.h"

#include <cstring>
#include <string>
#include <vector>

// The FTS5 tokenizer "ledger_ngram". A document yields every run of one, two
// and three characters (UTF-8 code points) of its text, with the ASCII letters
// lower-cased and everything else as it is, so a keyword of up to three
// characters is one token and a longer one is contained in its trigrams. A
// query string is one token, folded the same way: callers quote each n-gram.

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

int tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int size,
             int (*token)(void*, int, const char*, int, int, int))
{
    if (size <= 0)
        return SQLITE_OK;
    std::string folded(text, static_cast<size_t>(size));
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (flags & FTS5_TOKENIZE_QUERY)
        return token(ctx, 0, folded.data(), size, 0, size);

    // Starts of the characters, and the end.
    thread_local std::vector<int> starts;
    starts.clear();
    for (int i = 0; i < size; ++i) {
        if (i == 0 || (static_cast<unsigned char>(folded[i]) & 0xc0) != 0x80)
            starts.push_back(i);
    }
    starts.push_back(size);
    const size_t chars = starts.size() - 1;
    for (size_t k = 0; k < chars; ++k) {
        for (size_t n = 1; n <= 3 && k + n <= chars; ++n) {
            const int begin = starts[k];
            const int end = starts[k + n];
            const int rc = token(ctx, 0, folded.data() + begin, end - begin, begin, end);
            if (rc != SQLITE_OK)
                return rc;
        }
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
