#pragma once

#include "core/errors/velmo_error.h"

namespace velmo {

// A failure reported by SQLite: opening, preparing or running a statement.
class DatabaseError : public VelmoError {
public:
    DatabaseError(int code, QString detail);
    // The extended SQLite result code (SQLITE_CONSTRAINT_PRIMARYKEY and so on).
    int code() const noexcept { return _code; }
    // SQLite could not write for want of space (SQLITE_FULL: the disk or the file system is full).
    bool diskFull() const noexcept;

private:
    int _code;
};

// A file that could not be written because the disk is full (ENOSPC).
class DiskFullError : public VelmoError {
public:
    explicit DiskFullError(QString detail);
};

// A service that must be supplied at start-up was read before the start-up replaced it.
class UnimplementedError : public VelmoError {
public:
    explicit UnimplementedError(QString what);
};

} // namespace velmo
