/*
 * Parses the benchmarks' options. number, text and toggle each store an Option that points at the
 * caller's variable and shows its current default in the help. parse then writes through those
 * pointers, so the variables must outlive it.
 */
#include "bench_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace bench {

Options::Option Options::_option(const char *name, const char *help, QString shown)
{
    Option o;
    o.name = QString::fromLatin1(name);
    o.help = help;
    o.shown = std::move(shown);
    return o;
}

Options &Options::number(const char *name, int *value, const char *help, int least)
{
    // The help shows the value held at registration: runs = 5 shows "N (5)".
    Option o = _option(name, help, QStringLiteral("N (%1)").arg(*value));
    o.number = value;
    o.least = least;
    _options.push_back(std::move(o));
    return *this;
}

Options &Options::text(const char *name, QString *value, const char *help)
{
    // An empty default shows as plain "TEXT".
    Option o = _option(name, help, value->isEmpty() ? QStringLiteral("TEXT") : QStringLiteral("TEXT (%1)").arg(*value));
    o.text = value;
    _options.push_back(std::move(o));
    return *this;
}

Options &Options::toggle(const char *name, bool *value, const char *help)
{
    Option o = _option(name, help, QString());
    o.toggle = value;
    // Stores the value parse will set, the opposite of the default. Giving the switch twice still
    // sets that same value.
    o.toggled = !*value;
    _options.push_back(std::move(o));
    return *this;
}

void Options::parse(const QStringList &args) const
{
    // --help anywhere ends the program before any variable is written.
    if (args.contains(QStringLiteral("--help"))) {
        _help(args.value(0));
        std::exit(0);
    }
    for (qsizetype i = 1; i < args.size(); ++i) {
        const auto o =
            std::find_if(_options.begin(), _options.end(), [&](const Option &e) { return e.name == args[i]; });
        if (o == _options.end())
            continue;
        if (o->toggle) {
            *o->toggle = o->toggled;
        } else if (i + 1 < args.size()) {
            const QString &value = args[++i];
            if (o->number)
                *o->number = std::max(o->least, value.toInt());
            else
                *o->text = value;
        }
    }
}

void Options::_help(const QString &program) const
{
    // Only the part of the program path after its last '/' is printed.
    std::printf("%s [options]: %s\n", qPrintable(program.section(QLatin1Char('/'), -1)), _summary);
    for (const Option &o : _options) {
        const QString left = o.shown.isEmpty() ? o.name : o.name + QLatin1Char(' ') + o.shown;
        std::printf("  %-28s %s\n", qPrintable(left), o.help);
    }
}

} // namespace bench
