/*
 * Builds the storage error types: each passes a fixed message and the caller's detail to
 * VelmoError, and DatabaseError also keeps the SQLite code.
 */
#include "core/storage/storage_errors.h"

#include <sqlite3.h>

namespace velmo {

DatabaseError::DatabaseError(int code, QString detail)
    : VelmoError(QStringLiteral("Не удалось прочитать или сохранить почту на этом компьютере."), std::move(detail)),
      _code(code)
{
}

bool DatabaseError::diskFull() const noexcept
{
    // Extended codes keep the primary code in the low byte, so every extended SQLITE_FULL variant
    // matches.
    return (_code & 0xff) == SQLITE_FULL;
}

DiskFullError::DiskFullError(QString detail)
    : VelmoError(QStringLiteral("Не удалось сохранить файл: на диске закончилось место."), std::move(detail))
{
}

UnimplementedError::UnimplementedError(QString what) : VelmoError(std::move(what))
{
}

} // namespace velmo
