#pragma once

// Writes records the way an earlier version did: through a connection of its
// own whose "ledger_ngram" tokenizer lets n-grams run across U+0000. FTS5
// stores such a token cut at the NUL, so a record holding one leaves the
// keyword index damaged, as stores written by that version are.

#include <sqlite3.h>

#include <string>
#include <vector>

namespace OldNgramIndex {

inline int tokenize(Fts5Tokenizer*, void* ctx, int, const char* text, int size,
                    int (*token)(void*, int, const char*, int, int, int))
{
    std::string folded(text, static_cast<size_t>(size > 0 ? size : 0));
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    std::vector<int> starts;
    for (int i = 0; i < size; ++i) {
        if (i == 0 || (static_cast<unsigned char>(folded[i]) & 0xc0) != 0x80)
            starts.push_back(i);
    }
    starts.push_back(size);
    const size_t chars = starts.size() - 1;
    for (size_t k = 0; k < chars; ++k) {
        for (size_t n = 1; n <= 3 && k + n <= chars; ++n) {
            const int rc = token(ctx, 0, folded.data() + starts[k], starts[k + n] - starts[k], starts[k],
                                 starts[k + n]);
            if (rc != SQLITE_OK)
                return rc;
        }
    }
    return SQLITE_OK;
}

inline int create(void*, const char**, int, Fts5Tokenizer** out)
{
    static int instance = 0;
    *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
    return SQLITE_OK;
}

inline void destroy(Fts5Tokenizer*) {}

// Adds the records (path, UTF-8 content) to the store at path as the earlier
// version did, and marks the store as written by it. True when stored.
inline bool addRecords(const std::string& path, const std::vector<std::pair<std::string, std::string>>& records)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (ok && sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
    fts5_tokenizer methods {create, destroy, tokenize};
    ok = ok && api && api->xCreateTokenizer(api, "ledger_ngram", nullptr, &methods, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    stmt = nullptr;
    ok = ok
        && sqlite3_prepare_v2(db, "INSERT INTO file_data(full_path, extension, update_time, content) VALUES(?, 'txt', 1, ?)",
                              -1, &stmt, nullptr)
            == SQLITE_OK;
    for (const auto& record : records) {
        if (!ok)
            break;
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, record.first.data(), static_cast<int>(record.first.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, record.second.data(), static_cast<int>(record.second.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
    }
    sqlite3_finalize(stmt);
    ok = ok && sqlite3_exec(db, "PRAGMA user_version = 0; COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace OldNgramIndex
