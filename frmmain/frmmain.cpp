#include "frmmain/frmmain.h"

#include "frmmain/caption.h"
#include "frmmain/formaccessible.h"
#include "frmmain/inputblock.h"
#include "frmmain/readtime.h"
#include "frmmain/screentext.h"
#include "frmmain/utf8.h"
#include "frmmain/watch.h"

#include "common/messages.h"
#include "common/version.h"
#include "frmmain/messagebox.h"
#include "frmmain/present/measurement.h"
#include "settings/configuration.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QPixmap>
#include <QShortcut>
#include <QSizeGrip>
#include <QTimer>

#include <cstdlib>
#include <thread>

TForm1 *Form1 = nullptr;

namespace {

template <typename Control> Control *named(Control *control, const char *name) {
    control->setObjectName(QString::fromLatin1(name));
    control->setFocusPolicy(Qt::NoFocus);
    return control;
}

QLabel *makelabel(QWidget *parent, const char *name, const QString &text) {
    auto *label = named(new QLabel(parent), name);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->adjustSize();
    return label;
}

void setfontcolour(QLabel *label, TColour colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toqcolor(colour));
    label->setPalette(palette);
}

QGroupBox *makegroup(QWidget *parent, const char *name, const QString &title) {
    return named(new QGroupBox(title, parent), name);
}

QToolButton *makebutton(QWidget *parent, const char *name, const QString &hint, const char *icon) {
    auto *button = named(new QToolButton(parent), name);
    button->setAutoRaise(true);
    // From a pixmap: an icon from a file name makes Qt search its icon-engine
    // plugins, which the window's PNG files never need.
    button->setIcon(QIcon(QPixmap(QString::fromLatin1(icon))));
    button->setIconSize(QSize(16, 16));
    button->setAccessibleName(hint);
    button->setEnabled(false);
    return button;
}

// A hint that names the keys of its control: "Read data from device (F5)".
QString withkeys(const QString &hint, const QKeySequence &keys) {
    return QStringLiteral("%1 (%2)").arg(hint, keys.toString(QKeySequence::NativeText));
}

// Lays out one row: the bevel at (x, y) of the group's client area, the lamp
// 2 inside it, the label 8 to its right, centred on it.
void placerow(QGroupBox *group, int x, int y, TBevel *bevel, TShape *shape, QLabel *label) {
    const QRect client = group->contentsRect();
    bevel->setGeometry(client.left() + x, client.top() + y, 30, 18);
    shape->setGeometry(bevel->geometry().adjusted(2, 2, -2, -2));
    if (label)
        label->move(bevel->x() + bevel->width() + 8,
                    bevel->y() + (bevel->height() - label->height()) / 2);
}

void centreon(QLabel *label, const TBevel *bevel) {
    label->move(bevel->x() + (bevel->width() - label->width()) / 2, bevel->y() + 23);
}

// The UID is one line: a pasted text keeps what stands before its first line
// break, and the text after the cursor, which was there before, stays.
void keepfirstline(QLineEdit *edit) {
    const QString text = edit->text();
    const auto found =
        std::find_if(text.begin(), text.end(), [](QChar c) { return c == u'\r' || c == u'\n'; });
    if (found == text.end())
        return;
    const auto brk = static_cast<int>(found - text.begin());
    const int cursor = edit->cursorPosition();
    edit->setText(text.left(brk) + (cursor > brk ? text.mid(cursor) : QString()));
    edit->setCursorPosition(brk);
}

// An output's mode, for a screen reader; nothing for a word the device
// should not send.
QString modedescription(TOutputMode mode) {
    switch (mode) {
    case TOutputMode::off:
        return caption("tform1.output.off", "off");
    case TOutputMode::on:
        return caption("tform1.output.on", "on");
    case TOutputMode::neutral:
        return caption("tform1.output.neutral", "neutral");
    case TOutputMode::unknown:
        break;
    }
    return {};
}

constexpr TColour panelblue = 0x4D0000;

// Only a second into a read does the window show it, so that the read of a
// healthy device, a matter of milliseconds, never flickers.
constexpr std::chrono::milliseconds busydelay(1000);

// Tests give a read less than its five minutes in all.
std::chrono::milliseconds readlimitfromenvironment() {
    const char *value = std::getenv("DA7DARUZ_TEST_READ_LIMIT_MS");
    if (!value || !*value)
        return defaultreadlimit;
    char *end = nullptr;
    const long long ms = std::strtoll(value, &end, 10);
    return *end || ms <= 0 ? defaultreadlimit : std::chrono::milliseconds(ms);
}

const QKeySequence readkeys(Qt::Key_F5), addkeys(Qt::CTRL | Qt::Key_Plus),
    removekeys(Qt::CTRL | Qt::Key_Minus), stopkeys(Qt::Key_Escape);

} // namespace

const std::array<TForm1::TLampControls, lampcount> TForm1::lampcontrols{{
    {&TForm1::Bevel4, &TForm1::Shape3, &TForm1::Label5},
    {&TForm1::Bevel5, &TForm1::Shape4, &TForm1::Label6},
    {&TForm1::Bevel6, &TForm1::Shape5, &TForm1::Label7},
    {&TForm1::Bevel7, &TForm1::Shape6, &TForm1::Label8},
    {&TForm1::Bevel8, &TForm1::Shape7, &TForm1::Label9},
    {&TForm1::Bevel9, &TForm1::Shape8, &TForm1::Label10},
    {&TForm1::Bevel10, &TForm1::Shape9, &TForm1::Label11},
    {&TForm1::Bevel11, &TForm1::Shape10, &TForm1::Label12},
    {&TForm1::Bevel12, &TForm1::Shape11, &TForm1::Label13},
    {&TForm1::Bevel13, &TForm1::Shape12, &TForm1::Label14},
    {&TForm1::Bevel14, &TForm1::Shape13, &TForm1::Label15},
    {&TForm1::Bevel15, &TForm1::Shape14, &TForm1::Label16},
    {&TForm1::Bevel16, &TForm1::Shape15, nullptr},
    {&TForm1::Bevel17, &TForm1::Shape16, nullptr},
    {&TForm1::Bevel18, &TForm1::Shape17, nullptr},
}};
static_assert(std::tuple_size_v<decltype(TForm1::lampcontrols)> ==
                  std::tuple_size_v<decltype(lamprows)>,
              "one set of controls for every lamp row");

// A read runs on a worker; the window goes on painting and answering the
// desktop meanwhile, but takes no input but a call-off and shows a busy
// pointer; a second into it, it shows the read button as a stop button.
struct TForm1::TRead {
    TRead(TForm1 *form, TOrigin origin)
        : block(form, form->SpeedButton1, [form] { form->calloffread(); }), origin(origin) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        shown.setSingleShot(true);
        QObject::connect(&shown, &QTimer::timeout, form, [form] { form->showbusy(true); });
        shown.start(busydelay);
    }
    ~TRead() {
        cancel.request();
        if (worker.joinable())
            worker.join();
        QApplication::restoreOverrideCursor();
    }
    TRead(const TRead &) = delete;
    TRead &operator=(const TRead &) = delete;

    const TInputBlock block;
    const TOrigin origin;
    QTimer shown;
    TCancel cancel;
    TReadCode code = TReadCode::failed; // the worker's, once it has ended
    std::thread worker;
};

TForm1::TForm1(QWidget *parent)
    : QWidget(parent), readlimit(readlimitfromenvironment()), watch(new TWatch(this)) {
    // The images live in this static library; make sure they are linked in.
    Q_INIT_RESOURCE(icons);
    installformaccessible();
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    createcontrols();
    FormCreate();
    // QCoreApplication::exit leaves the event loop without a close; a read
    // under way is given up before the program goes on.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { giveupread(); });
}

TForm1::~TForm1() {
    giveupread();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::createcontrols() {
    setWindowTitle(fromutf8(programtitle));
    setWindowIcon(QIcon(QPixmap(QStringLiteral(":/icons/da7daruz.png"))));

    Shape2 = named(new TShape(this, panelblue), "Shape2");
    Shape1 = named(new TShape(this, panelblue), "Shape1");
    ComboBox1 = new TUrlBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setToolTip(caption("tform1.combobox1.hint", "URL"));
    SpeedButton1 = makebutton(this, "SpeedButton1",
                              caption("tform1.speedbutton1.hint", "Read data from device"),
                              ":/icons/read.png");
    Bevel1 = named(new TBevel(this, TBevel::TKind::topline), "Bevel1");
    Bevel2 = named(new TBevel(this, TBevel::TKind::box), "Bevel2");
    Bevel3 = named(new TBevel(this, TBevel::TKind::box), "Bevel3");
    Bevel2->resize(173, 61);
    Bevel3->resize(173, 61);
    Label1 = makelabel(this, "Label1", caption("tform1.label1.caption", "Temperature"));
    Label2 = makelabel(this, "Label2", caption("tform1.label2.caption", "Relative humidity"));
    Label3 = makelabel(this, "Label3", fromutf8(noreadingtemperaturetext()));
    Label4 = makelabel(this, "Label4", fromutf8(noreadinghumiditytext()));
    for (QLabel *label : {Label1, Label2, Label3, Label4})
        setfontcolour(label, clAqua);
    for (QLabel *label : {Label3, Label4}) {
        QFont font = label->font();
        font.setBold(true);
        font.setPixelSize(20);
        label->setFont(font);
        label->adjustSize();
    }

    GroupBox1 = makegroup(this, "GroupBox1", caption("tform1.groupbox1.caption", "Inputs"));
    makerows(0);

    GroupBox2 = makegroup(this, "GroupBox2", caption("tform1.groupbox2.caption", "Errors"));
    makerows(1);

    GroupBox3 = makegroup(this, "GroupBox3", caption("tform1.groupbox3.caption", "Outputs"));
    makerows(2);

    StatusBar1 = named(new QStatusBar(this), "StatusBar1");
    // The panels stand outside the bar's own layout, which would add its
    // margins and spacing to their places; arrange() puts them.
    const Qt::Alignment alignments[] = {Qt::AlignCenter, Qt::AlignCenter,
                                        Qt::AlignLeft | Qt::AlignVCenter};
    for (std::size_t i = 0; i < panels.size(); ++i) {
        panels[i] = new TPanel(StatusBar1);
        panels[i]->setAlignment(alignments[i]);
    }
    // The size grip is painted over the last panel when the bar is too
    // narrow for all three.
    StatusBar1->setSizeGripEnabled(true);
    if (auto *grip = StatusBar1->findChild<QSizeGrip *>())
        grip->raise();

    SpeedButton2 =
        makebutton(this, "SpeedButton2", caption("tform1.speedbutton2.hint", "Add URL to list"),
                   ":/icons/add.png");
    SpeedButton3 = makebutton(this, "SpeedButton3",
                              caption("tform1.speedbutton3.hint", "Remove URL from list"),
                              ":/icons/remove.png");
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setEchoMode(QLineEdit::Password);
    // The echo shows an asterisk for every character, not the theme's
    // bullet; a style sheet would cost its parser and memory at every start.
    auto *asterisks = new TAsteriskStyle;
    asterisks->setParent(Edit1);
    Edit1->setStyle(asterisks);
    Edit1->setToolTip(caption("tform1.edit1.hint", "UID"));
    Edit1->setPlaceholderText(caption("tform1.edit1.placeholder", "UID"));
    ComboBox1->lineEdit()->setPlaceholderText(
        caption("tform1.combobox1.placeholder", "http://controller:port"));

    GroupBox4 = makegroup(this, "GroupBox4", caption("tform1.groupbox4.caption", "Status"));
    makerows(3);

    ComboBox1->setFocusPolicy(Qt::StrongFocus);
    Edit1->setFocusPolicy(Qt::StrongFocus);
    // The buttons come after the boxes by Tab, and a click leaves the focus
    // where it was.
    for (QToolButton *button : {SpeedButton1, SpeedButton2, SpeedButton3})
        button->setFocusPolicy(Qt::TabFocus);
    setTabOrder(ComboBox1, Edit1);
    setTabOrder(Edit1, SpeedButton1);
    setTabOrder(SpeedButton1, SpeedButton2);
    setTabOrder(SpeedButton2, SpeedButton3);

    connect(ComboBox1, &QComboBox::editTextChanged, this, [this] { ComboBox1Change(); });
    connect(Edit1, &QLineEdit::textEdited, this, [this] { keepfirstline(Edit1); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    makekeys();
    makehints();
    watch->attach(SpeedButton1);
    describecontrols();
    arrange();
    // Taller theme heights than the design's make the window taller.
    const int extra = std::max(0, GroupBox3->geometry().bottom() + 1 + StatusBar1->height() - 551);
    setMinimumSize(306, 550 + extra);
    resize(359, 551 + extra);
}

// Keys for the three buttons, each exactly as a click, and only while the
// button is enabled.
void TForm1::makekeys() {
    const auto bind = [this](const QKeySequence &keys, QToolButton *button) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [button] {
            if (button->isEnabled())
                button->click();
        });
    };
    bind(QKeySequence(Qt::Key_F5), SpeedButton1);
    bind(QKeySequence(Qt::CTRL | Qt::Key_R), SpeedButton1);
    bind(QKeySequence(Qt::CTRL | Qt::Key_Plus), SpeedButton2);
    bind(QKeySequence(Qt::CTRL | Qt::Key_Equal), SpeedButton2);
    bind(QKeySequence(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Plus), SpeedButton2);
    bind(QKeySequence(Qt::CTRL | Qt::Key_Minus), SpeedButton3);
    bind(QKeySequence(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Minus), SpeedButton3);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), this),
            &QShortcut::activated, watch, [this] { watch->toggle(); });
    connect(Edit1, &QLineEdit::returnPressed, this, [this] {
        if (SpeedButton1->isEnabled())
            SpeedButton1->click();
    });
}

// The buttons' hints name their keys; the stop button's, how to stop.
void TForm1::makehints() {
    SpeedButton1->setToolTip(
        busy ? withkeys(caption("tform1.speedbutton1.stop", "Stop reading"), stopkeys)
             : withkeys(SpeedButton1->accessibleName(), readkeys));
    SpeedButton2->setToolTip(withkeys(SpeedButton2->accessibleName(), addkeys));
    SpeedButton3->setToolTip(withkeys(SpeedButton3->accessibleName(), removekeys));
}

// Names for screen readers: the boxes and buttons by their hints, the lamps
// by the texts of their rows, the readouts by their captions.
void TForm1::describecontrols() {
    for (QWidget *control : {static_cast<QWidget *>(ComboBox1), static_cast<QWidget *>(Edit1)})
        control->setAccessibleName(control->toolTip());
    for (std::size_t i = 0; i < lampcount; ++i)
        (this->*lampcontrols[i].shape)
            ->setAccessibleName(caption(lamprows[i].name, lamprows[i].text));
    Label3->setAccessibleName(Label1->text());
    Label4->setAccessibleName(Label2->text());
    describereadings();
}

// The readouts' descriptions say what they show, before any read too, and a
// reading, with the status bar, when it was made.
void TForm1::describereadings() {
    const QString at = shownat ? readtime(*shownat) : QString();
    for (QLabel *readout : {Label3, Label4}) {
        const QString said =
            shownat ? caption("tform1.readout.readat", "%1, read at %2").arg(readout->text(), at)
                    : QString();
        readout->setToolTip(said);
        readout->setAccessibleDescription(
            shownat ? said : caption("tform1.readout.noreading", "no reading"));
    }
    StatusBar1->setToolTip(shownat ? caption("tform1.statusbar1.readat", "Read at %1").arg(at)
                                   : QString());
}

std::array<QGroupBox *, groupcount> TForm1::groups() const {
    return {GroupBox1, GroupBox2, GroupBox3, GroupBox4};
}

// The rows of one group in the order of the lamp table: a bevel, its lamp
// and, but in Status, a label. Controls of a kind are numbered across the
// window: the first bevel of a row is Bevel4, its lamp Shape3, its label Label5.
void TForm1::makerows(std::size_t group) {
    QGroupBox *parent = groups()[group];
    for (std::size_t i = 0; i < lampcount; ++i) {
        const TLampRow &row = lamprows[i];
        if (row.group != group)
            continue;
        const TLampControls &controls = lampcontrols[i];
        this->*controls.bevel = named(new TBevel(parent, TBevel::TKind::box),
                                      ("Bevel" + std::to_string(i + 4)).c_str());
        this->*controls.shape =
            named(new TShape(parent, row.start), ("Shape" + std::to_string(i + 3)).c_str());
        if (controls.label)
            this->*controls.label = makelabel(parent, ("Label" + std::to_string(i + 5)).c_str(),
                                              caption(row.name, row.text));
    }
}

void TForm1::arrange() {
    const int w = width(), h = height();
    const int comboheight = ComboBox1->sizeHint().height();
    ComboBox1->setGeometry(4, 4, w - 8, comboheight);
    const int rowtop = ComboBox1->y() + comboheight + 4;
    SpeedButton3->setGeometry(w - 4 - 23, rowtop, 23, 22);
    SpeedButton2->setGeometry(SpeedButton3->x() - 4 - 23, rowtop, 23, 22);
    SpeedButton1->setGeometry(SpeedButton2->x() - 4 - 23, rowtop, 23, 23);
    Edit1->setGeometry(4, rowtop, SpeedButton1->x() - 4 - 4, Edit1->sizeHint().height());
    const int editbottom = Edit1->y() + Edit1->height();
    Bevel1->setGeometry(ComboBox1->x(), editbottom + 4,
                        SpeedButton3->x() + SpeedButton3->width() - ComboBox1->x(), 13);
    Bevel2->setGeometry(ComboBox1->x(), editbottom + 10, Bevel2->width(), 61);
    Bevel3->setGeometry(Bevel2->x() + Bevel2->width() + 4, editbottom + 10, Bevel3->width(), 61);
    Shape1->setGeometry(Bevel2->geometry().adjusted(2, 2, -2, -2));
    Shape2->setGeometry(Bevel3->geometry().adjusted(2, 2, -2, -2));
    Label1->move(Bevel2->x() + 4, Bevel2->y() + 4);
    Label2->move(Bevel3->x() + 4, Bevel3->y() + 4);
    centreon(Label3, Bevel2);
    centreon(Label4, Bevel3);

    // The groups' client areas keep their heights; the frames, title
    // included, take what the theme needs.
    auto groupheight = [](const QGroupBox *group, int client) {
        const QMargins frame = group->contentsMargins();
        return client + frame.top() + frame.bottom();
    };
    const int groupright = SpeedButton3->x() + SpeedButton3->width();
    GroupBox1->setGeometry(ComboBox1->x(), Bevel2->y() + Bevel2->height() + 4,
                           groupright - ComboBox1->x(), groupheight(GroupBox1, 105));
    GroupBox2->setGeometry(GroupBox1->x(), GroupBox1->y() + GroupBox1->height() + 4,
                           GroupBox1->width(), groupheight(GroupBox2, 109));
    const int lowtop = GroupBox2->y() + GroupBox2->height() + 4;
    const int lowheight = groupheight(GroupBox3, 106);
    GroupBox4->setGeometry(GroupBox2->x() + GroupBox2->width() - 67, lowtop, 67, lowheight);
    GroupBox3->setGeometry(GroupBox1->x(), lowtop, GroupBox4->x() - 8 - GroupBox1->x(), lowheight);

    // In Inputs, Errors and Outputs the rows start 8 below the client area's
    // top, in Status 16; each is 26 below the one before.
    for (std::size_t i = 0; i < lampcount; ++i) {
        const TLampRow &row = lamprows[i];
        const int top = (row.group == 3 ? 16 : 8) + 26 * static_cast<int>(row.row);
        placerow(groups()[row.group], 16, top, this->*lampcontrols[i].bevel,
                 this->*lampcontrols[i].shape,
                 lampcontrols[i].label ? this->*lampcontrols[i].label : nullptr);
    }

    const int barheight = StatusBar1->sizeHint().height();
    StatusBar1->setGeometry(0, h - barheight, w, barheight);
    const int panelwidths[] = {100, 150, 100};
    int panelx = 0;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        panels[i]->setGeometry(panelx, 0, panelwidths[i], barheight);
        panelx += panelwidths[i];
    }
}

void TForm1::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    FormResize();
}

void TForm1::closeEvent(QCloseEvent *event) {
    // A read under way is given up and shows nothing.
    giveupread();
    FormClose();
    event->accept();
}

void TForm1::FormCreate() {
    titlebase = fromutf8(programtitle);
    setWindowTitle(titlebase);
    if (!loadatcreate())
        showmessage(fromutf8(message(message01)));
    Edit1->setText(fromutf8(settings().uid.str()));
    std::vector<std::string> stored;
    for (const TShortText &url : settings().urls)
        if (!url.empty())
            stored.push_back(url);
    ComboBox1->fillall(stored);
    replies = std::make_unique<TReplies>();
    // A watch left on goes on with the URL it watched.
    if (settings().watchinterval != 0) {
        ComboBox1->setEditText(fromutf8(settings().watchurl.str()));
        watch->setinterval(std::chrono::seconds(settings().watchinterval));
    }
}

void TForm1::FormResize() {
    Bevel2->resize(width() / 2 - 6, Bevel2->height());
    Bevel3->resize(Bevel2->width(), Bevel3->height());
    arrange();
}

void TForm1::FormClose() {
    settings().watchinterval = static_cast<unsigned>(watch->interval().count());
    if (watch->on())
        settings().watchurl = toutf8(ComboBox1->text());
    if (!saveatclose(ComboBox1->urllist().entries(), toutf8(Edit1->text())))
        showmessage(fromutf8(message(message02)));
    replies.reset();
}

void TForm1::ComboBox1Change() {
    const bool enabled = buttonsenabled(toutf8(ComboBox1->text()));
    for (QToolButton *button : {SpeedButton1, SpeedButton2, SpeedButton3})
        button->setEnabled(enabled);
}

void TForm1::SpeedButton1Click() {
    // Pressed again during a read, the button calls it off.
    if (read)
        calloffread();
    else
        startread(TOrigin::person);
}

void TForm1::startread(TOrigin origin) {
    // One read at a time, and none once the window has closed.
    if (read || !replies)
        return;
    read = std::make_unique<TRead>(this, origin);
    TReadLimits limits(waitms);
    limits.cancel = &read->cancel;
    limits.deadline = std::chrono::steady_clock::now() + readlimit;
    // The worker's end comes back as a queued call on the window, which a
    // destroyed window never receives.
    read->worker =
        std::thread([this, current = read.get(), number = ++readnumber,
                     url = toutf8(ComboBox1->text()), uid = toutf8(Edit1->text()), limits] {
            current->code = readdevice(url, uid, *replies, limits);
            QMetaObject::invokeMethod(
                this, [this, number] { endread(number); }, Qt::QueuedConnection);
        });
}

void TForm1::endread(std::uint64_t number) {
    if (!read || number != readnumber)
        return;
    read->worker.join();
    const TReadCode code = read->code;
    const TOrigin origin = read->origin;
    giveupread();
    TDisplayState state = makedisplaystate(code, replies->value0, replies->value1, replies->value2,
                                           replies->value3, replies->value4);
    watch->readended(state);
    // The watch reads again and again: it says a failure where the next
    // read will overwrite it, not in a box for every interval.
    if (origin == TOrigin::watch && state.messagetext) {
        QString text = fromutf8(*state.messagetext);
        state.paneltexts[0] =
            toutf8(readtime(QDateTime::currentDateTime()) + ' ' + text.replace('\n', ' '));
        state.messagetext.reset();
    }
    applydisplaystate(*this, state);
}

void TForm1::calloffread() {
    if (!read)
        return;
    giveupread();
    applydisplaystate(*this, noreadingstate());
    watch->calledoff();
}

void TForm1::giveupread() {
    read.reset();
    showbusy(false);
}

void TForm1::showtitle() {
    setWindowTitle(titlebase + watch->titlesuffix());
}

void TForm1::showbusy(bool on) {
    if (busy == on)
        return;
    busy = on;
    SpeedButton1->setIcon(QIcon(
        QPixmap(on ? QStringLiteral(":/icons/stop.png") : QStringLiteral(":/icons/read.png"))));
    makehints();
    QAccessible::State changed;
    changed.busy = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void TForm1::SpeedButton2Click() {
    ComboBox1->addtext();
}

void TForm1::SpeedButton3Click() {
    if (ComboBox1->urllist().count() == 0)
        return;
    ComboBox1->removetext();
    ComboBox1Change();
}

void applydisplaystate(TForm1 &form, const TDisplayState &state) {
    form.Label3->setText(fromutf8(state.temperaturetext));
    form.Label4->setText(fromutf8(state.humiditytext));
    form.Label3->adjustSize();
    form.Label4->adjustSize();
    form.shownat.reset();
    if (state.measured)
        form.shownat = QDateTime::currentDateTime();
    form.describereadings();
    // Family by family: green, red, yellow, each with its status light last.
    for (const TFamily family : {TFamily::green, TFamily::red, TFamily::yellow})
        for (std::size_t i = 0; i < lampcount; ++i)
            if (lamprows[i].family == family)
                (form.*TForm1::lampcontrols[i].shape)->setbrushcolour(state.lampcolours[i]);
    for (std::size_t i = 0; i < lampcount; ++i) {
        (form.*TForm1::lampcontrols[i].shape)
            ->setAccessibleDescription(state.lampactive[i]
                                           ? caption("tform1.lamp.active", "active")
                                           : caption("tform1.lamp.inactive", "inactive"));
    }
    QLabel *const outputs[] = {form.Label13, form.Label14, form.Label15, form.Label16};
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        if (!state.outputmodes[i])
            outputs[i]->setAccessibleDescription(QString());
        if (!state.outputcolours[i])
            continue;
        setfontcolour(outputs[i], *state.outputcolours[i]);
        if (state.outputmodes[i])
            outputs[i]->setAccessibleDescription(modedescription(*state.outputmodes[i]));
    }
    for (std::size_t i = 0; i < form.panels.size(); ++i)
        form.panels[i]->settext(screentext(fromutf8(state.paneltexts[i])));
    // The device's part of the title is cut as its other texts are.
    const std::string_view device = devicetitle(state.titletext);
    QString title =
        fromutf8(
            std::string_view(state.titletext).substr(0, state.titletext.size() - device.size())) +
        screentext(fromutf8(device));
    // "[*]" would be taken as the placeholder for a modified mark; doubled,
    // the title shows it as it came.
    form.titlebase = title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    form.showtitle();
    form.arrange();
    if (state.messagetext) {
        // The window shows the new state while the box is open.
        form.repaint();
        showmessage(fromutf8(*state.messagetext));
    }
}
