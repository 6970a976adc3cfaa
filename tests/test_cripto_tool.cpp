// The administrators' enciphering tool, run as they run it: its output,
// pasted into config.ini, deciphers back to what they typed.

#include "config/IniFiles.h"
#include "config/xCripto.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ToolRun {
    int exitCode = -1;
    QList<QByteArray> out; // stdout lines
    QString err;
};

// Starts the built tool with the given arguments and writes input to its standard input, then
// closes that channel so a tool reading standard input sees end of input at once instead of
// waiting; runs with no input therefore get an immediate end of file. Waits up to ten seconds for
// the tool to finish.
ToolRun runTool(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(QStringLiteral(GUICHE_BINARY_DIR "/guiche-cripto"), args);
    EXPECT_TRUE(p.waitForStarted()) << "guiche-cripto not built";
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(10000));
    ToolRun r;
    // A crash or kill gives -1, which never matches the 0, 1 or 2 the cases expect.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    QByteArray out = p.readAllStandardOutput();
    // Only one trailing newline is dropped, so blank output lines survive: "x\n\n" becomes "x\n"
    // and splits into "x" and "".
    if (out.endsWith('\n'))
        out.chop(1);
    // A successful run always yields at least one line, so an empty value printed as "\n" becomes
    // "" and then one empty line. A failed run with no output yields no lines, which the refusal
    // cases rely on.
    if (!out.isEmpty() || r.exitCode == 0)
        r.out = out.split('\n');
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// What the kiosk reads once the printed line is stored under a key.
QString readBack(const QByteArray &printed)
{
    // Writes the printed bytes as a value under [sgbd] in a temporary config.ini with CRLF line
    // endings, then reads it back through TIniFile. A printed line passes only if it survives the
    // same reading the kiosk does. The directory and file last only until this function returns,
    // which is after the read.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[sgbd]\r\nvalor=" + printed + "\r\n");
    f.close();
    return TIniFile(path).ReadString(QStringLiteral("sgbd"), QStringLiteral("valor"), QString());
}

// One run of the tool: args on its command line, input on its standard input, and one expected
// plain value for each line it prints.
struct EncipherCase {
    const char *name;
    QStringList args;
    QByteArray input;
    QString chave;         // the key that deciphers the output
    QStringList expected;  // the plain values, one per output line
    bool keyOnCommandLine; // then stderr warns that others can see it
};

// The built-in key. With --chave, the value given is enciphered under this key instead of under a
// key the user supplies.
const QString kVaranda = QString::fromUtf16(ChaveInterna);

// With no arguments, the first input line is the key and each later line is a value. LF and CRLF
// both end a line, and a blank line is an empty value. "-" reads the values from standard input,
// and "--" ends the options so a key may start with a dash. A key or stored key on the command
// line makes the tool warn on stderr.
const EncipherCase kEncipherCases[] = {
    {"key and values from standard input",
     {},
     "Hospital2024\nSYSDBA\r\nmasterkey\n\n",
     "Hospital2024",
     {"SYSDBA", "masterkey", ""},
     false},
    {"the stored key from standard input", {"--chave"}, "segredo\n", kVaranda, {"segredo"}, false},
    {"the stored key from standard input, with -", {"--chave", "-"}, "segredo\n", kVaranda, {"segredo"}, false},
    {"one value", {"Hospital2024", "SYSDBA"}, {}, "Hospital2024", {"SYSDBA"}, true},
    {"several values",
     {"Hospital2024", "SYSDBA", "masterkey", "srv:/dados/fatura.fdb"},
     {},
     "Hospital2024",
     {"SYSDBA", "masterkey", "srv:/dados/fatura.fdb"},
     true},
    {"values from standard input",
     {"Hospital2024", "-"},
     "SYSDBA\r\nmasterkey\n",
     "Hospital2024",
     {"SYSDBA", "masterkey"},
     true},
    {"accented value", {"Az", "Conceição"}, {}, "Az", {"Conceição"}, true},
    {"value with blanks at its ends", {"AB", " ab "}, {}, "AB", {" ab "}, true},
    {"empty value", {"AB", ""}, {}, "AB", {""}, true},
    {"key starting with a dash, after --", {"--", "-Hosp", "SYSDBA"}, {}, "-Hosp", {"SYSDBA"}, true},
    {"the stored key", {"--chave", "Hospital2024"}, {}, kVaranda, {"Hospital2024"}, true},
};

// Lets gtest name each case by its name when printing it.
void PrintTo(const EncipherCase &c, std::ostream *os)
{
    *os << c.name;
}

class ToolEncipherTable : public ::testing::TestWithParam<EncipherCase> {};

// Each output line is deciphered after the round trip through config.ini and must give back the
// matching value. The warning about visibility to other users must appear exactly when the key was
// on the command line.
TEST_P(ToolEncipherTable, OutputDeciphersBack)
{
    const EncipherCase &c = GetParam();
    const ToolRun r = runTool(c.args, c.input);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Checked first so the loop below cannot index past the expected values.
    ASSERT_EQ(r.out.size(), c.expected.size());
    for (qsizetype i = 0; i < r.out.size(); ++i)
        EXPECT_EQ(Descriptografar(readBack(r.out[i]), c.chave), c.expected[i]) << "line " << i;
    EXPECT_EQ(r.err.contains(QStringLiteral("visíveis a outros usuários")), c.keyOnCommandLine) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolEncipherTable, ::testing::ValuesIn(kEncipherCases));

// One refused run. Usage errors (no key, no value, empty key, unknown option) exit with 2, and
// values the cipher refuses exit with 1. When secret is set, stderr must not contain it.
struct RefusalCase {
    const char *name;
    QStringList args;
    int exitCode;
    const char *message; // part of what stderr says
    const char *secret;  // what stderr must not say
};

// The "abú" case refuses the third character (index 2). Stderr names its one-based position 3 but
// never the character itself.
const RefusalCase kRefusalCases[] = {
    {"no key anywhere", {}, 2, "falta a CHAVE", nullptr},
    {"key without value", {"AB"}, 2, "falta o VALOR", nullptr},
    {"empty key", {"", "x"}, 2, "não pode ser vazia", nullptr},
    {"empty stored key", {"--chave", ""}, 2, "não pode ser vazia", nullptr},
    {"unknown option", {"--cifrar", "x"}, 2, "opção desconhecida", nullptr},
    {"unknown short option", {"-v"}, 2, "opção desconhecida", nullptr},
    {"stop value collision", {"AB", "M"}, 1, "valor de parada", nullptr},
    {"character out of reach", {"AB", "abú"}, 1, "posição 3", "ú"},
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class ToolRefusalTable : public ::testing::TestWithParam<RefusalCase> {};

// No input is passed, so "no key anywhere" meets end of input at once. Every refusal in the table
// must leave standard output empty.
TEST_P(ToolRefusalTable, ExplainsAndFails)
{
    const RefusalCase &c = GetParam();
    const ToolRun r = runTool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
    if (c.secret) {
        EXPECT_FALSE(r.err.contains(QString::fromUtf8(c.secret))) << r.err.toStdString();
    }
    EXPECT_TRUE(r.out.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolRefusalTable, ::testing::ValuesIn(kRefusalCases));

// Values are handled one at a time: under "AB", "SS" gives "ab", "M" needs the stop value and is
// refused, and the last "SS" is still printed. That makes two output lines and exit code 1, with
// stderr naming the refused value by its one-based place among the values, 2.
TEST(CriptoTool, GoodValuesStillPrintedBesideARefusedOne)
{
    const ToolRun r = runTool({"AB", "SS", "M", "SS"});
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.out.size(), 2);
    EXPECT_EQ(r.out[0], QByteArray("ab"));
    EXPECT_TRUE(r.err.contains(QStringLiteral("valor 2"))) << r.err.toStdString();
}

// Help is a normal result: it goes to standard output with exit code 0, not to stderr.
TEST(CriptoTool, HelpGoesToStandardOutput)
{
    const ToolRun r = runTool({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_FALSE(r.out.isEmpty());
    EXPECT_TRUE(r.out.front().startsWith("Uso:"));
}

// The tool on a terminal of its own: standard input and error are a
// pseudo-terminal, what it prints as results goes to a pipe.
class TerminalSession {
public:
    // The child's standard input and error are the pseudo-terminal's slave, so it sees a terminal
    // and prompts there. Its standard output goes to a pipe, so results never mix with prompts.
    // The master is closed in the child so only this object holds it.
    explicit TerminalSession(const QStringList &args)
    {
        int slave = -1;
        int out[2];
        if (openpty(&m_master, &slave, nullptr, nullptr, nullptr) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, slave, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, m_master);
        const QByteArray program = GUICHE_BINARY_DIR "/guiche-cripto";
        // All argument bytes are stored before any data() pointer is taken. Appending later could
        // move them, and argv must stay valid until posix_spawn runs.
        QList<QByteArray> bytes;
        std::vector<char *> argv{const_cast<char *>(program.constData())};
        for (const QString &a : args)
            bytes << a.toUtf8();
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.constData(), &actions, nullptr, argv.data(), environ) != 0)
            ADD_FAILURE() << "guiche-cripto not built";
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its copies of the slave and of the pipe's write end. Once the tool
        // exits, reading the pipe returns end of file and reading the master stops returning data.
        close(slave);
        close(out[1]);
        m_out = out[0];
    }
    // A tool still running, for example one left waiting at a prompt, is killed and reaped so no
    // process outlives the test.
    ~TerminalSession()
    {
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_master);
        close(m_out);
    }

    // Types one line once the tool has shown its next prompt.
    void answer(const QByteArray &text)
    {
        // Waits for the prompt first, so the text arrives after echo is off; typed early, the
        // terminal would echo it and the echo checks would fail.
        awaitPrompt();
        type(text + '\n');
    }
    void endInput()
    {
        awaitPrompt();
        // On a terminal Ctrl+D at the start of a line ends the input, the way the end of a pipe
        // does.
        type("\x04"); // Ctrl+D
    }

    struct Result {
        int exitCode = -1;
        QList<QByteArray> out;
        QByteArray screen; // everything the terminal showed
    };
    // Reads the pipe until end of file, then reaps the tool; the exit code stays -1 unless it
    // exited normally. m_pid is cleared so the destructor does not kill it, and a last non-waiting
    // drain picks up the final messages. As in runTool, one trailing newline is dropped, but empty
    // output gives no lines here.
    Result finish()
    {
        Result r;
        QByteArray out;
        char buffer[4096];
        for (ssize_t n; (n = read(m_out, buffer, sizeof buffer)) > 0;)
            out.append(buffer, n);
        int status = 0;
        if (waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status))
            r.exitCode = WEXITSTATUS(status);
        m_pid = -1;
        drainScreen(0);
        r.screen = m_screen;
        if (out.endsWith('\n'))
            out.chop(1);
        if (!out.isEmpty())
            r.out = out.split('\n');
        return r;
    }

private:
    // Every prompt ends with ": ", shown once echo is already off.
    void awaitPrompt()
    {
        // Prompts are counted over the whole session: the third call waits until the screen holds
        // three ": ". Any other ": " the tool shows counts too.
        ++m_prompts;
        while (m_screen.count(": ") < m_prompts)
            if (!drainScreen(10000)) {
                ADD_FAILURE() << "no prompt " << m_prompts << "; the screen shows: " << m_screen.constData();
                return;
            }
    }
    void type(const QByteArray &text)
    {
        EXPECT_EQ(write(m_master, text.constData(), size_t(text.size())), text.size());
    }
    // Waits up to timeoutMs for the first bytes, then keeps reading without waiting while more are
    // ready. Returns whether anything arrived.
    bool drainScreen(int timeoutMs)
    {
        pollfd p{m_master, POLLIN, 0};
        bool got = false;
        char buffer[4096];
        while (poll(&p, 1, got ? 0 : timeoutMs) > 0) {
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0) // the tool has ended
                break;
            m_screen.append(buffer, n);
            got = true;
        }
        return got;
    }

    int m_master = -1;
    int m_out = -1;
    pid_t m_pid = -1;
    QByteArray m_screen;
    int m_prompts = 0;
};

// The typed lines answer the prompts in order. The key is asked for twice, so the first two lines
// are the key and its repeat; with --chave they are the stored key, enciphered under the built-in
// key.
struct TerminalCase {
    const char *name;
    QStringList args;
    QList<QByteArray> typed; // one line for each prompt
    bool endsWithCtrlD;
    int exitCode;
    QString chave;        // the key that deciphers the output
    QStringList expected; // the plain values
    const char *message;  // part of what the screen shows
};

// When the repeat differs, the tool exits with 2, says the keys do not match and prints nothing,
// so chave and expected stay empty.
const TerminalCase kTerminalCases[] = {
    {"key and two values",
     {},
     {"Hospital2024", "Hospital2024", "SYSDBA", "Segredo#42"},
     true,
     0,
     "Hospital2024",
     {"SYSDBA", "Segredo#42"},
     "Valor 2"},
    {"the stored key",
     {"--chave"},
     {"Hospital2024", "Hospital2024"},
     false,
     0,
     kVaranda,
     {"Hospital2024"},
     "Repita a chave"},
    {"the repeated key differs", {}, {"Hospital2024", "Hospital2025"}, false, 2, {}, {}, "não conferem"},
};

void PrintTo(const TerminalCase &c, std::ostream *os)
{
    *os << c.name;
}

class ToolTerminalTable : public ::testing::TestWithParam<TerminalCase> {};

// What an administrator types at the prompts never shows on the screen,
// and nothing of it is on the command line.
TEST_P(ToolTerminalTable, AsksWithoutEcho)
{
    const TerminalCase &c = GetParam();
    TerminalSession session(c.args);
    for (const QByteArray &line : c.typed)
        session.answer(line);
    if (c.endsWithCtrlD)
        session.endInput();
    const TerminalSession::Result r = session.finish();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.screen.constData();
    EXPECT_TRUE(r.screen.contains(c.message)) << r.screen.constData();
    // Nothing was given on the command line, so the visibility warning must not appear.
    EXPECT_FALSE(r.screen.contains("visíveis a outros")) << r.screen.constData();
    for (const QByteArray &line : c.typed)
        EXPECT_FALSE(r.screen.contains(line)) << line.constData() << " echoed:\n" << r.screen.constData();
    // Decipher each result line after the config.ini round trip, as the argument cases do.
    ASSERT_EQ(r.out.size(), c.expected.size());
    for (qsizetype i = 0; i < r.out.size(); ++i)
        EXPECT_EQ(Descriptografar(readBack(r.out[i]), c.chave), c.expected[i]) << "line " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolTerminalTable, ::testing::ValuesIn(kTerminalCases));

} // namespace
