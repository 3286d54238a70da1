#pragma once

#include <QString>

#include <optional>

namespace velmo {

// "512 Б", "2 КБ", "1,5 МБ", "12 МБ", "1,0 ГБ"; nothing, zero or less gives "".
QString formatFileSize(std::optional<qint64> bytes);

} // namespace velmo
