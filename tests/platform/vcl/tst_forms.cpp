// The form framework: two-phase creation, binding by name, the guard, close actions.
#include "common/testsupport.h"

#include "platform/core/sysutils.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QMdiArea>
#include <QMdiSubWindow>

// Checks how forms are created, how the handlers named in their properties are bound, what happens
// to exceptions from a click, and what each close action leaves behind. BaseForm records its
// handler calls in a list of its own, while destruction is recorded in a list of the test object,
// because it has to be readable after the form is gone. init must set that list before a form is
// made. The small forms that follow each carry one defect that creation has to report.
class BaseForm : public TForm
{
    Q_OBJECT
public:
    explicit BaseForm(QWidget *parent = nullptr) : TForm(parent)
    {
        setProperty("FormStyle", QStringLiteral("fsMDIChild"));
        // Just names are stored here. The slots are looked up once the object is complete, which
        // lets a slot of a derived class take the place of the one in this class.
        setProperty("OnCreate", QStringLiteral("FormCreate"));
        setProperty("OnClose", QStringLiteral("FormClose"));
        setProperty("OnDestroy", QStringLiteral("FormDestroy"));
        button = new TSpeedButton(this);
        button->setObjectName(QStringLiteral("button"));
        button->setProperty("OnClick", QStringLiteral("buttonClick"));
        resize(200, 100);
    }
    TSpeedButton *button;
    QStringList calls;
    // Handed to FormClose's Action parameter, so a test chooses the outcome by setting it before
    // Close.
    TCloseAction closeAction = TCloseAction::caFree;
    QString failWith;
    // Tested before failWith in buttonClick, so it wins when both are set.
    bool abort = false;

public Q_SLOTS:
    void FormCreate(TObject *) { calls << "BaseForm::FormCreate"; }
    void FormClose(TObject *, TCloseAction &Action)
    {
        calls << "FormClose";
        Action = closeAction;
    }
    // Reads the object name at the moment of destruction, so a test can still give the name after
    // creation. It needs destroyed to point to a list.
    void FormDestroy(TObject *) { *destroyed << objectName(); }
    void buttonClick(TObject *Sender)
    {
        calls << QStringLiteral("BaseForm::buttonClick:") + Sender->objectName();
        if (abort)
            Abort();
        if (!failWith.isEmpty())
            throw Exception(failWith);
    }

public:
    // Static because it is shared by the forms of a test and outlives them; it is borrowed, not
    // owned.
    static QStringList *destroyed;
};
QStringList *BaseForm::destroyed = nullptr;

// Its buttonClick hides the base slot without being virtual. Binding by name has to find this one,
// even though the property is set in the base constructor.
class DerivedForm : public BaseForm
{
    Q_OBJECT
public:
    using BaseForm::BaseForm;
public Q_SLOTS:
    void buttonClick(TObject *Sender)
    {
        calls << "DerivedForm::buttonClick";
        BaseForm::buttonClick(Sender);
    }
};

// Has a slot with the right name, but OnClose also passes a TCloseAction by reference, which this
// one does not accept.
class WrongSignature : public TForm
{
    Q_OBJECT
public:
    explicit WrongSignature(QWidget *parent = nullptr) : TForm(parent)
    {
        setProperty("OnClose", QStringLiteral("FormClose"));
    }
public Q_SLOTS:
    void FormClose(TObject *) {}
};

// The bad name sits on a child control, so binding has to cover the controls as well as the form.
class MissingHandler : public TForm
{
    Q_OBJECT
public:
    explicit MissingHandler(QWidget *parent = nullptr) : TForm(parent)
    {
        auto *b = new TSpeedButton(this);
        b->setProperty("OnClick", QStringLiteral("noSuchHandler"));
    }
};

// The constructor succeeds and OnCreate throws, so the failure comes from the second phase, with a
// complete object to dispose of.
class FailingCreate : public TForm
{
    Q_OBJECT
public:
    explicit FailingCreate(QWidget *parent = nullptr) : TForm(parent)
    {
        setProperty("OnCreate", QStringLiteral("FormCreate"));
    }
public Q_SLOTS:
    void FormCreate(TObject *) { throw Exception(QStringLiteral("cannot create")); }
};

class tst_Forms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    void init()
    {
        m_script = &vcl::ScriptedInteraction::install();
        BaseForm::destroyed = &m_destroyed;
        // Cleared here since the forms destroyed by the previous cleanup have added their names.
        m_destroyed.clear();
    }
    void cleanup() { Application->DestroyForms(); }

    void handlerOfTheDerivedClassReplacesTheBaseOne()
    {
        DerivedForm *form = nullptr;
        Application->CreateForm(form);
        QVERIFY(form);
        // OnCreate has already run when CreateForm returns.
        QCOMPARE(form->calls, QStringList{"BaseForm::FormCreate"});
        QTest::mouseClick(form->button, Qt::LeftButton);
        QCOMPARE(form->calls, (QStringList{"BaseForm::FormCreate", "DerivedForm::buttonClick",
                                           "BaseForm::buttonClick:button"}));
    }

    void bindingFailsLoudlyForAnUnknownHandlerOrSignature_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("no such handler") << "missing"
                                         << "no handler noSuchHandler";
        QTest::newRow("wrong arguments") << "signature"
                                         << "does not take the arguments of OnClose";
    }
    void bindingFailsLoudlyForAnUnknownHandlerOrSignature()
    {
        QFETCH(QString, kind);
        QFETCH(QString, fragment);
        // Stays empty when nothing is thrown, and the check for the fragment then fails, so no
        // separate check for a missing exception is needed.
        QString message;
        try {
            if (kind == "missing") {
                MissingHandler *f = nullptr;
                Application->CreateForm(f);
            } else {
                WrongSignature *f = nullptr;
                Application->CreateForm(f);
            }
        } catch (const Exception &e) {
            message = e.Message();
        }
        QVERIFY2(message.contains(fragment), qPrintable(message));
    }

    void aFailingCreationReachesTheCallerAndClearsTheReference()
    {
        // A non-null value that is not dereferenced: it shows that CreateForm itself writes the
        // null, which a pointer that started as null could not.
        FailingCreate *form = reinterpret_cast<FailingCreate *>(quintptr(1));
        QVERIFY_THROWS_EXCEPTION(Exception, Application->CreateForm(form));
        QVERIFY(form == nullptr);
        // A form that failed to be created must not stay registered either.
        QVERIFY(Application->forms().isEmpty());
    }

    void guardShowsAFailureOnceAndSwallowsASilentOne_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("shown");
        // Abort raises a silent exception, so the list of shown errors stays empty; an ordinary
        // failure appears once.
        QTest::newRow("silent") << true << QString() << QStringList();
        QTest::newRow("failure") << false << "Falhou." << QStringList{"Falhou."};
    }
    void guardShowsAFailureOnceAndSwallowsASilentOne()
    {
        QFETCH(bool, abort);
        QFETCH(QString, failure);
        QFETCH(QStringList, shown);
        BaseForm *form = nullptr;
        Application->CreateForm(form);
        form->abort = abort;
        form->failWith = failure;
        // The exception ends in the guard around the handler, so the click returns normally.
        QTest::mouseClick(form->button, Qt::LeftButton);
        QCOMPARE(m_script->errorTexts(), shown);
    }

    void closeActionDecidesWhatClosingDoes_data()
    {
        QTest::addColumn<TCloseAction>("action");
        QTest::addColumn<bool>("alive");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("minimized");
        QTest::newRow("free") << TCloseAction::caFree << false << false << false;
        QTest::newRow("none") << TCloseAction::caNone << true << true << false;
        QTest::newRow("hide") << TCloseAction::caHide << true << false << false;
        // A minimized form still counts as visible, unlike a hidden one.
        QTest::newRow("minimize") << TCloseAction::caMinimize << true << true << true;
    }
    void closeActionDecidesWhatClosingDoes()
    {
        QFETCH(TCloseAction, action);
        QFETCH(bool, alive);
        QFETCH(bool, visible);
        QFETCH(bool, minimized);
        BaseForm *form = nullptr;
        Application->CreateForm(form);
        form->setObjectName("closing");
        form->closeAction = action;
        // Turns null when the form is deleted, which allows the check without touching a dead
        // object.
        QPointer<BaseForm> guard(form);
        QVERIFY(form->mdiSubWindow());
        form->Close();
        QCoreApplication::processEvents();
        // processEvents leaves deferred deletions pending, so they are sent explicitly; without
        // this the freed form would still look alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(!guard.isNull(), alive);
        // OnDestroy must have run exactly in the case where the form is gone.
        QCOMPARE(m_destroyed.contains("closing"), !alive);
        // The window can be asked about its state only if it still exists, so the last two columns
        // are not used for the "free" row.
        if (alive) {
            QCOMPARE(guard->mdiSubWindow()->isVisible(), visible);
            QCOMPARE(guard->WindowState() == TWindowState::wsMinimized, minimized);
        }
    }

    void showBringsToFrontAndNormalRestores()
    {
        BaseForm *first = nullptr;
        BaseForm *second = nullptr;
        Application->CreateForm(first);
        Application->CreateForm(second);
        QCOMPARE(Application->mdiArea()->activeSubWindow(), second->mdiSubWindow());
        // The form is maximized while second is active, then both are shown in turn, so that
        // restoring it to normal must neither lose its place in front nor keep it maximized.
        first->SetWindowState(TWindowState::wsMaximized);
        QCOMPARE(first->WindowState(), TWindowState::wsMaximized);
        second->Show();
        first->Show();
        first->SetWindowState(TWindowState::wsNormal);
        QCOMPARE(Application->mdiArea()->activeSubWindow(), first->mdiSubWindow());
        QCOMPARE(first->WindowState(), TWindowState::wsNormal);
    }

    void destroyFormsRunsEveryOnDestroy()
    {
        BaseForm *a = nullptr;
        BaseForm *b = nullptr;
        Application->CreateForm(a);
        a->setObjectName("a");
        Application->CreateForm(b);
        b->setObjectName("b");
        Application->DestroyForms();
        // The forms are destroyed in the order of their creation, a before b.
        QCOMPARE(m_destroyed, (QStringList{"a", "b"}));
        QVERIFY(Application->forms().isEmpty());
    }

private:
    vcl::ScriptedInteraction *m_script = nullptr;
    // A member of the test object, so it is still valid when cleanup destroys the forms.
    QStringList m_destroyed;
};

QPA_GUI_TEST_MAIN(tst_Forms)
#include "tst_forms.moc"
