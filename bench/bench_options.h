#pragma once

// The benchmarks' command line: "--name N" numbers, "--name text" texts and "--name" switches, in
// any order, each over the default its variable holds when it is declared. An option whose value
// is missing (it is the last argument) and anything unknown are passed over; a number that does
// not read as one is 0. "--help" lists the options with their defaults and ends the program.
//
//   int runs = 7;
//   bench::Options("the message page's first frame").number("--runs", &runs, "runs").parse(app.arguments());

#include <QString>
#include <QStringList>

#include <climits>
#include <vector>

namespace bench {

class Options {
public:
    explicit Options(const char *summary) : _summary(summary) {}

    // Below `least`, the value is `least`.
    Options &number(const char *name, int *value, const char *help, int least = INT_MIN);
    Options &text(const char *name, QString *value, const char *help);
    // Turns `value` from its default to the other.
    Options &toggle(const char *name, bool *value, const char *help);

    // `args[0]` is the program.
    void parse(const QStringList &args) const;

private:
    struct Option {
        QString name;
        const char *help = "";
        QString shown;
        int *number = nullptr;
        int least = INT_MIN;
        QString *text = nullptr;
        bool *toggle = nullptr;
        bool toggled = false;
    };

    static Option _option(const char *name, const char *help, QString shown);
    void _help(const QString &program) const;

    const char *_summary;
    std::vector<Option> _options;
};

} // namespace bench
