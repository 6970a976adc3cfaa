// The application-wide exception filter: Firebird errors go to the
// translation, four index-range texts are dropped, every other text is shown
// in a warning box as it is.

#include "test_erro_fixture.h"

#include "data/Classes.h"
#include "data/IBCustomDataSet.h"

#include <array>
#include <stdexcept>
#include <string>

using namespace errotest;

namespace {

// Errors of every class the program raises, built from a text.
enum class Class { Exception, DatabaseError, ClientError, RoleError, InterBaseError, StringListError };

// Checks the application-wide exception filter by passing exceptions to report() from the errotest
// fixture and comparing the boxes the recorder captured with the expected ones. errorOf wraps a
// text in an exception of a chosen class, so one table can check which texts are dropped, which
// are shown unchanged and which are translated by error code because their class is
// EIBInterBaseError or a descendant. Further tests cover EAbort reaching no OnException handler, a
// throwing OnCreate in a module, a throw inside the running event loop, an exception from outside
// the program's classes and unusual texts in each class whose text is shown.
std::exception_ptr errorOf(Class kind, const QString &text)
{
    switch (kind) {
    case Class::Exception: return std::make_exception_ptr(Exception(text));
    case Class::DatabaseError: return std::make_exception_ptr(EDatabaseError(text));
    case Class::ClientError: return std::make_exception_ptr(EIBClientError(19, 0, text));
    case Class::RoleError: return std::make_exception_ptr(EIBInterBaseRoleError(-551, 335544352, text));
    case Class::InterBaseError: return std::make_exception_ptr(EIBInterBaseError(-901, 335544466, text));
    case Class::StringListError: return std::make_exception_ptr(EStringListError(text));
    }
    return {};
}

// boxes is the full list of boxes the filter must record for text; an empty list means the text is
// dropped.
struct FilterCase {
    const char *name;
    Class kind;
    QString text;
    std::vector<Box> boxes;
};

const std::vector<FilterCase> &filterCases()
{
    // Only exact texts are dropped: a trailing full stop, a change of case or a leading blank gets
    // a box. The class is tested before the text, so the same silenced texts raised as
    // EIBInterBaseError are translated through error code 335544466.
    static const std::vector<FilterCase> cases = {
        {"silenced_grid_pt", Class::Exception, QStringLiteral("Indice de grade fora de faixa"), {}},
        {"silenced_grid_short", Class::Exception, QStringLiteral("Grid index out range"), {}},
        {"silenced_grid", Class::StringListError, QStringLiteral("Grid index out of range"), {}},
        {"silenced_xsqlda_client_error", Class::ClientError, QStringLiteral("XSQLDA index out of range"), {}},
        {"final_full_stop_is_shown",
         Class::Exception,
         QStringLiteral("Grid index out of range."),
         {warning(QStringLiteral("Grid index out of range."))}},
        {"other_case_is_shown",
         Class::ClientError,
         QStringLiteral("xsqlda index out of range"),
         {warning(QStringLiteral("xsqlda index out of range"))}},
        {"leading_blank_is_shown",
         Class::Exception,
         QStringLiteral(" Indice de grade fora de faixa"),
         {warning(QStringLiteral(" Indice de grade fora de faixa"))}},
        {"database_error_unchanged",
         Class::DatabaseError,
         QStringLiteral("GUICHE: Field 'X' not found"),
         {warning(QStringLiteral("GUICHE: Field 'X' not found"))}},
        {"role_error_raw_text",
         Class::RoleError,
         QStringLiteral("no permission for UPDATE access to TABLE GUICHE\r\n-Effective user is KIOSK"),
         {warning(QStringLiteral("no permission for UPDATE access to TABLE GUICHE\r\n-Effective user is KIOSK"))}},
        {"empty_message_empty_box", Class::Exception, QString(), {warning(QString())}},
        {"multi_line_unchanged",
         Class::Exception,
         QStringLiteral("a\rb\nc\r\nd"),
         {warning(QStringLiteral("a\rb\nc\r\nd"))}},
        // The class test comes first: a Firebird error with a silenced text is translated.
        {"firebird_error_with_silenced_text",
         Class::InterBaseError,
         QStringLiteral("XSQLDA index out of range"),
         {warning(unhandled(335544466, QStringLiteral("XSQLDA index out of range")))}},
        {"firebird_error_with_grid_text",
         Class::InterBaseError,
         QStringLiteral("Indice de grade fora de faixa"),
         {warning(unhandled(335544466, QStringLiteral("Indice de grade fora de faixa")))}},
    };
    return cases;
}

class Filtro : public ErroSemBanco {};

class Filter : public ErroSemBanco, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(Filter, ShowsDropsOrTranslates)
{
    const FilterCase &c = GetParam();
    // createModules sets up the modules the filter works through, before anything is reported.
    createModules();
    report(errorOf(c.kind, c.text));
    EXPECT_EQ(boxesOf(recorder), c.boxes);
}

INSTANTIATE_TEST_SUITE_P(Messages, Filter, ::testing::ValuesIn(filterCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Filtro, TheSilentAbortNeverReachesTheFilter)
{
    createModules();
    bool reached = false;
    // A second hook, taking precedence while it exists, tells whether anything arrives.
    {
        // spy exists only inside this block. The two EAbort reports made while it exists must
        // reach neither spy nor the filter, and the one made after it is gone must record no box.
        TApplicationEvents spy(SGBD);
        spy.OnException = [&](QObject *, Exception &) { reached = true; };
        report(EAbort());
        report(EAbort(QStringLiteral("Indice de grade fora de faixa")));
    }
    EXPECT_FALSE(reached);
    report(EAbort());
    EXPECT_EQ(boxesOf(recorder), std::vector<Box>{});
}

TEST_F(Filtro, ADescendantOfTheFirebirdErrorIsTranslated)
{
    // The local subclass shows that the filter matches on the base class; its error code 335544665
    // leads to kTextJ and not to the unhandled text.
    class EIBLockError : public EIBInterBaseError {
    public:
        using EIBInterBaseError::EIBInterBaseError;
    };
    createModules();
    report(EIBLockError(-901, 335544665, QStringLiteral("violation of PRIMARY or UNIQUE KEY constraint")));
    EXPECT_EQ(boxesOf(recorder), (std::vector<Box>{warning(kTextJ)}));
}

TEST_F(Filtro, AnErrorOutsideTheSystemsClassesShowsItsText)
{
    createModules();
    // A std::runtime_error is shown with its what() text.
    report(std::make_exception_ptr(std::runtime_error("falha de teste")));
    EXPECT_EQ(boxesOf(recorder), (std::vector<Box>{warning(QStringLiteral("falha de teste"))}));
}

TEST_F(Filtro, AFailingCreationHandlerOfAModuleIsFiltered)
{
    createModules();
    auto *module = new TDataModule(app.get());
    // Both OnCreate handlers throw during Create, and Create returns to the test each time; the
    // first text is silenced, so only the second gives a box.
    module->OnCreate = [](QObject *) { throw Exception(QStringLiteral("Grid index out range")); };
    module->Create();
    auto *other = new TDataModule(app.get());
    other->OnCreate = [](QObject *) { throw Exception(QStringLiteral("falhou ao criar")); };
    other->Create();
    EXPECT_EQ(boxesOf(recorder), (std::vector<Box>{warning(QStringLiteral("falhou ao criar"))}));
}

TEST_F(Filtro, XsqldaIndexOutOfRangeFromTheDatasetLayerShowsNothing)
{
    createModules();
    // The layer's own client error, as it raises it.
    const auto failure = failureOf([] { raiseClientError(ClientError::XSQLDAIndexOutOfRange); });
    const auto error = firebirdErrorOf(failure);
    ASSERT_TRUE(error);
    ASSERT_EQ(error->Message, QStringLiteral("XSQLDA index out of range"));
    report(failure);
    EXPECT_EQ(boxesOf(recorder), std::vector<Box>{});
}

TEST_F(Filtro, AFailureInAGridClickGoesOnAfterTheBox)
{
    // An event handler that fails in the running loop: the box is shown and
    // the loop carries on with the next message.
    createModules();
    bool nextHandled = false;
    QObject context;
    // guarded runs the throwing handler inside the loop, and the second singleShot is queued only
    // after it returns, so nextHandled shows the loop carried on; Terminate then ends Run.
    QTimer::singleShot(0, &context, [&] {
        toolkit::guarded(nullptr,
                         [] { throw Exception(QStringLiteral("Cannot perform this operation on a closed dataset")); });
        QTimer::singleShot(0, &context, [&] {
            nextHandled = true;
            Application->Terminate();
        });
    });
    app->Run();
    EXPECT_TRUE(nextHandled);
    EXPECT_EQ(boxesOf(recorder),
              (std::vector<Box>{warning(QStringLiteral("Cannot perform this operation on a closed dataset"))}));
}

TEST_F(Filtro, NoTextOfAnyClassEscapesTheFilter)
{
    createModules();
    // The texts cover an empty one, one of 300000 characters, bare and trailing line breaks, and a
    // NUL, U+FFFF and a lone surrogate; none of them is a silenced text.
    const QStringList texts{QString(),
                            QString(300000, QLatin1Char('y')),
                            QStringLiteral("sem quebra de linha"),
                            QStringLiteral("a\nb\n\nc\n"),
                            QStringLiteral("\r\r\n"),
                            QString(QChar(0)) + QChar(0xFFFF) + QChar(0xD800)};
    // EIBInterBaseError is left out because its texts are translated instead of shown.
    for (Class kind :
         {Class::Exception, Class::DatabaseError, Class::ClientError, Class::RoleError, Class::StringListError}) {
        for (const QString &text : texts) {
            // Only the first 20 characters go into the trace, so the long text does not flood the
            // output.
            SCOPED_TRACE(text.left(20).toStdString());
            // The recorder is cleared for each pair, so each expectation sees exactly one box.
            recorder.clear();
            report(errorOf(kind, text));
            // Shown unchanged, whatever it holds.
            EXPECT_EQ(boxesOf(recorder), std::vector<Box>{warning(text)});
        }
    }
}

} // namespace
