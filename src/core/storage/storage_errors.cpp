#include "core/storage/storage_errors.h"

namespace velmo {

DatabaseError::DatabaseError(int code, QString detail)
    : VelmoError(QStringLiteral("Не удалось прочитать или сохранить почту на этом компьютере."), std::move(detail)),
      _code(code)
{
}

UnimplementedError::UnimplementedError(QString what)
    : VelmoError(std::move(what))
{
}

} // namespace velmo
