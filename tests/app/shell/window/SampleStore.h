#pragma once

// A store to look at: group categories and groups, tags, file types and a few
// hundred real files with text (and some pictures), with their relations.
// Used by the start-up test and by tests/screenshots.sh (through the
// sample_store program).

#include <QString>

namespace SampleStore {

// Writes the files under `folder` and stores them through the record
// services, which must be open. Returns the number of files stored.
int fill(const QString& folder, int files);

} // namespace SampleStore
