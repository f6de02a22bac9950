#pragma once

#include <QString>

#include <array>
#include <optional>
#include <vector>

// Small phone book files for the main window's tests.
namespace fixture {

using Row = std::array<std::optional<QString>, 5>; // TXT0..TXT4, nullopt for Null

// Writes a new file with TBL_PERSON and these rows (keys 1, 2, … in order); returns the path.
QString makeDatabase(const QString &path, const std::vector<Row> &rows);

// `n` rows "Person i" / "555-01i" / "pi@example.com" / Null / Null.
std::vector<Row> people(int n);

} // namespace fixture
