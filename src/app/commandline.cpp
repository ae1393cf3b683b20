/*
 * Turns the argument list into a single CommandLine value and builds the help and version texts;
 * nothing here prints or exits. Options is the one table behind both parsing and help, so the two
 * cannot list different options. parse() lets Qt split the arguments, then returns through
 * refused() at the first mistake it finds. Only a line without mistakes gets as far as choosing an
 * action and storing the service address.
 */
#include "commandline.h"

#include "vantorelconfig.h"

#include <QtCore/QCommandLineParser>

namespace {

struct Options
{
    // The third argument, the value's name, is what makes this option take a value; it also
    // appears in the help as <adresse>.
    QCommandLineOption service{QStringLiteral("service"),
                               QStringLiteral("Adresse https:// du service de réservation, à la place de "
                                              "celle que fixe l'administrateur."),
                               QStringLiteral("adresse")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Affiche la version de Vantorel et s'arrête.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Affiche cette aide et s'arrête.")};

    // An option left out of this list is neither parsed nor shown. The order is that of the help
    // rows.
    QList<QCommandLineOption> all() const { return {service, version, help}; }
};

QString optionSpelling(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Whether argument ("--service", "-service") names option.
bool knows(const QCommandLineOption &option, const QString &argument)
{
    QString bare = argument;
    while (bare.startsWith(u'-'))
        bare.remove(0, 1);
    // The dash is required, so a plain word "service" never counts as the option.
    return argument.startsWith(u'-') && option.names().contains(bare);
}

// The argument as the user typed it, from the option's name.
QString asTyped(const QStringList &arguments, const QString &name)
{
    for (const QString &argument : arguments.mid(1)) {
        QString bare = argument.section(u'=', 0, 0);
        while (bare.startsWith(u'-'))
            bare.remove(0, 1);
        if (bare == name)
            return argument.section(u'=', 0, 0);
    }
    return optionSpelling(name);
}

CommandLine refused(const QString &line)
{
    CommandLine result;
    result.action = CommandLine::Action::Refuse;
    result.error = QStringLiteral("vantorel : %1 (vantorel --help pour l'aide)").arg(line);
    return result;
}

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    const Options options;
    QCommandLineParser parser;
    // Without this mode, -service would be read as the one-letter options s, e, r and so on.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(options.all());
    // parse() only reports failure, whereas process() would print a message and end the program
    // itself.
    if (!parser.parse(arguments)) {
        // Said in French from what the parser found, not in its own words
        // (English before Qt starts).
        if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
            return refused(QStringLiteral("option inconnue : %1").arg(asTyped(arguments, unknown.first())));
        // The two other mistakes, told apart from the arguments themselves.
        for (const QString &argument : arguments.mid(1)) {
            const QString name = argument.section(u'=', 0, 0);
            if (argument.contains(u'=') && (knows(options.version, name) || knows(options.help, name)))
                return refused(QStringLiteral("%1 ne prend pas de valeur").arg(name));
        }
        // A value can only be missing after the last argument, since otherwise the parser takes
        // the next argument as the value. The size test keeps the program's name out.
        if (arguments.size() > 1 && knows(options.service, arguments.last()))
            return refused(QStringLiteral("il manque l'adresse après %1").arg(arguments.last()));
        const QString error = parser.errorText();
        return refused(QStringLiteral("ligne de commande illisible (%1)").arg(error));
    }
    // Comes before the action is chosen, so "--help foo" is refused.
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty())
        return refused(QStringLiteral("argument inattendu : %1").arg(extra.first()));

    CommandLine result;
    // Help wins when both are given.
    if (parser.isSet(options.help))
        result.action = Action::Help;
    else if (parser.isSet(options.version))
        result.action = Action::Version;
    // If the option is repeated, value() gives the last address.
    if (parser.isSet(options.service))
        result.service = parser.value(options.service);
    return result;
}

QString CommandLine::helpText()
{
    const Options options;
    QString text = QStringLiteral("Usage : vantorel [options]\n"
                                  "Garde à l'écran la prochaine réservation d'un instrument du "
                                  "laboratoire.\n\nOptions :\n");
    QList<QPair<QString, QString>> rows;
    // The widest spelling must be known before any row is laid out: "--service <adresse>" makes it
    // 19, so descriptions start after 23 characters.
    qsizetype width = 0;
    for (const QCommandLineOption &option : options.all()) {
        QStringList names;
        for (const QString &name : option.names())
            names << optionSpelling(name);
        QString spelled = names.join(QStringLiteral(", "));
        if (!option.valueName().isEmpty())
            spelled += QStringLiteral(" <%1>").arg(option.valueName());
        width = std::max(width, spelled.size());
        rows.append({spelled, option.description()});
    }
    // Descriptions wrapped to 79 columns, under their own column.
    const qsizetype indent = 2 + width + 2;
    for (const auto &[spelled, description] : std::as_const(rows)) {
        QString line = QStringLiteral("  %1  ").arg(spelled.leftJustified(width));
        for (const QString &word : description.split(u' ')) {
            // A line longer than indent already holds a word. A word too long for the column
            // therefore stays whole on its own line, with no blank line before it.
            if (line.size() > indent && line.size() + 1 + word.size() > 79) {
                text += line + u'\n';
                line = QString(indent, u' ');
            }
            line += (line.size() > indent ? QStringLiteral(" ") : QString()) + word;
        }
        text += line + u'\n';
    }
    // Broken by hand, as the wrapping above covers only the option rows.
    text += QStringLiteral("\nSans --service, l'adresse est celle que fixe l'administrateur (stratégie de\n"
                           "groupe sous Windows, réglage système ailleurs), sinon celle de la construction.\n");
    return text;
}

QString CommandLine::versionText()
{
    return QStringLiteral("Vantorel %1").arg(QString::fromLatin1(VantorelConfig::version));
}
