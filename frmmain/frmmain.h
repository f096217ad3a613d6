#pragma once

#include "device/readlimits.h"
#include "device/replies.h"
#include "frmmain/present/displaystate.h"
#include "frmmain/present/lamptable.h"
#include "frmmain/urlbox.h"
#include "frmmain/widgets.h"

#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class TWatch;

// The longest a whole read may take, however the device drips its bytes.
inline constexpr std::chrono::milliseconds defaultreadlimit = std::chrono::minutes(5);

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The longest single wait for data from the device during a read.
    void setwaitlimit(int ms) { waitms = ms; }
    // The longest a whole read may take; it then ends as a failed one.
    void setreadlimit(std::chrono::milliseconds limit) { readlimit = limit; }
    // Whether a read is under way.
    bool reading() const { return read != nullptr; }
    // Whether the window shows that a read is under way, which it does from
    // a second into a read on, so that a quick read never flickers.
    bool busyshown() const { return busy; }
    // When the reading on show was made; none while there is no reading.
    std::optional<QDateTime> readingtime() const { return shownat; }

    // Reads the URL in the box; a read the watch starts shows no box.
    enum class TOrigin : std::uint8_t { person, watch };
    void startread(TOrigin origin);
    // Calls the read under way off at once: no box, the readouts show no
    // reading, the URL and the UID stay.
    void calloffread();
    // Puts the title of the last read on the window, with the time of the
    // last good read after it while the watch is on.
    void showtitle();

    TWatch *watcher() const { return watch; }

    // The panels of StatusBar1.
    std::array<TPanel *, 3> panels{};

    TShape *Shape2, *Shape1;
    TUrlBox *ComboBox1;
    QToolButton *SpeedButton1;
    TBevel *Bevel1, *Bevel2, *Bevel3;
    QLabel *Label1, *Label2, *Label3, *Label4;
    QGroupBox *GroupBox1;
    TBevel *Bevel4;
    TShape *Shape3;
    QLabel *Label5;
    TBevel *Bevel5;
    TShape *Shape4;
    QLabel *Label6;
    TBevel *Bevel6;
    TShape *Shape5;
    QLabel *Label7;
    TBevel *Bevel7;
    TShape *Shape6;
    QLabel *Label8;
    QGroupBox *GroupBox2;
    TBevel *Bevel8;
    TShape *Shape7;
    QLabel *Label9;
    TBevel *Bevel9;
    TShape *Shape8;
    QLabel *Label10;
    TBevel *Bevel10;
    TShape *Shape9;
    QLabel *Label11;
    TBevel *Bevel11;
    TShape *Shape10;
    QLabel *Label12;
    QGroupBox *GroupBox3;
    TBevel *Bevel12;
    TShape *Shape11;
    QLabel *Label13;
    TBevel *Bevel13;
    TShape *Shape12;
    QLabel *Label14;
    TBevel *Bevel14;
    TShape *Shape13;
    QLabel *Label15;
    TBevel *Bevel15;
    TShape *Shape14;
    QLabel *Label16;
    QStatusBar *StatusBar1;
    QToolButton *SpeedButton2, *SpeedButton3;
    QLineEdit *Edit1;
    QGroupBox *GroupBox4;
    TBevel *Bevel16;
    TShape *Shape15;
    TBevel *Bevel17;
    TShape *Shape16;
    TBevel *Bevel18;
    TShape *Shape17;

    void FormCreate();
    void FormResize();
    void FormClose();
    void ComboBox1Change();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();

    // Lays every control out by its anchoring, with the theme's heights.
    void arrange();

    // The controls of each lamp row, in the order of lamprows.
    struct TLampControls {
        TBevel *TForm1::*bevel;
        TShape *TForm1::*shape;
        QLabel *TForm1::*label; // none in Status
    };
    static const std::array<TLampControls, lampcount> lampcontrols;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createcontrols();
    void makerows(std::size_t group);
    std::array<QGroupBox *, groupcount> groups() const;
    void makekeys();
    void makehints();
    void describecontrols();
    void describereadings();
    void showbusy(bool on);
    std::unique_ptr<TReplies> replies;
    int waitms = defaultwaitms;
    std::chrono::milliseconds readlimit;
    bool busy = false;
    std::optional<QDateTime> shownat;
    QString titlebase;
    TWatch *watch;

    // The read under way, if any, and the number of the latest one: the end
    // of a read given up may still be queued and must not end a later one.
    struct TRead;
    std::unique_ptr<TRead> read;
    std::uint64_t readnumber = 0;
    void endread(std::uint64_t number);
    // Calls the read under way off and waits for its worker, which then
    // ends at once (a name lookup under way is left to finish by itself).
    void giveupread();

    friend void applydisplaystate(TForm1 &form, const TDisplayState &state);
};

// Puts a display state on the window, the message box last.
void applydisplaystate(TForm1 &form, const TDisplayState &state);

// The main window, set as soon as it exists.
extern TForm1 *Form1;
