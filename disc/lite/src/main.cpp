// korvia-lite: the disc's light viewer. Opens the disc's DICOMDIR (the first argument, else the
// DICOMDIR beside its own folder), lists its patients, studies and series and shows the chosen
// series' images in tiles. A left drag changes the window (across: width, up and down: centre).
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QSplitter>
#include <QToolBar>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QXmlStreamReader>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>

#include "DiscDirectory.h"
#include "korvia/platform/CommandLine.h"
#include "korvia/platform/Display.h"

using namespace korvia::disc::lite;
namespace fs = std::filesystem;

namespace {

// One tile's picture: the image read from the disc and its current window.
struct Tile {
    // Kept also when the read fails, since paintEvent writes the file's name on the tile together
    // with the error.
    std::string file;
    DiscFrame frame;
    // Empty when the image was read. Render skips a tile with a reason here, which leaves its
    // picture null, and paintEvent then draws the text instead.
    std::string error;
    QImage picture;
    // The window as dragged by the user. The file's own stays untouched in frame.centre and
    // frame.width, which is what ResetWindow goes back to.
    double centre = 0, width = 1;
};

// The grid of pictures. Tiles are read in Show, turned into pictures by Render when the window or
// the inversion changes, and merely drawn by paintEvent, so paging and layout changes need no new
// rendering.
class TileView : public QWidget {
public:
    explicit TileView(QWidget* parent) : QWidget(parent) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::black);
        setPalette(p);
        setMinimumSize(320, 240);
    }

    // Reads the images of the series one after the other on the calling thread. An image that
    // fails still gets its tile, so the tile numbers stay in step with the series.
    void Show(const DiscSeries& series) {
        tiles_.clear();
        for (const DiscImage& image : series.images) {
            Tile tile;
            tile.file = image.file;
            if (!ReadDiscFrame(image.file, tile.frame, &tile.error))
                std::fprintf(stderr, "korvia-lite: %s: %s\n", image.file.c_str(), tile.error.c_str());
            tiles_.push_back(std::move(tile));
        }
        page_ = 0;
        // The grid follows the number of images: one gives 1 x 1, three or four give 2 x 2, five
        // and more give 3 x 3 with the rest on further pages. Two are the exception below: side by
        // side in one row rather than in a half empty 2 x 2.
        grid_ = tiles_.size() <= 1 ? 1 : tiles_.size() <= 4 ? 2 : 3;
        columns_ = tiles_.size() == 2 ? 2 : grid_;
        rows_ = tiles_.size() == 2 ? 1 : grid_;
        ResetWindow();
    }
    // Also the last step of Show: a new tile has no picture until the Render at the end of this
    // method.
    void ResetWindow() {
        for (Tile& t : tiles_) {
            t.centre = t.frame.centre;
            t.width = t.frame.width;
        }
        invert_ = false;
        Render();
    }
    void Invert() {
        invert_ = !invert_;
        Render();
    }
    void Layout(int n) {
        // n must be at least 1, as paintEvent and Page divide by rows and columns.
        rows_ = columns_ = grid_ = n;
        // Back to the first page, because a page number counted in the old grid stands for other
        // images in the new one.
        page_ = 0;
        update();
    }
    void Page(int step) {
        // Rounds up: 10 images on 3 x 3 give (10 + 8) / 9 = 2 pages. An empty series would give 0,
        // and max keeps it at 1 so that the clamp below has a valid range.
        const int per = rows_ * columns_, pages = std::max(1, (static_cast<int>(tiles_.size()) + per - 1) / per);
        page_ = std::clamp(page_ + step, 0, pages - 1);
        update();
    }
    // Counts the readable images of the whole series, on whatever page they lie, not those visible
    // now.
    int Shown() const {
        int n = 0;
        for (const Tile& t : tiles_) n += t.picture.isNull() ? 0 : 1;
        return n;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const int per = rows_ * columns_;
        const int cw = width() / columns_, ch = height() / rows_;
        for (int k = 0; k < per; ++k) {
            // Cells fill row by row: on page 1 of a 2 x 2 grid, k = 2 is image index 6, at the
            // left of the lower row.
            const std::size_t index = static_cast<std::size_t>(page_ * per + k);
            if (index >= tiles_.size()) break;
            const QRect cell((k % columns_) * cw, (k / columns_) * ch, cw, ch);
            const Tile& t = tiles_[index];
            painter.setPen(QColor(64, 64, 64));
            // drawRect paints its right and bottom lines one pixel outside the rectangle, so it is
            // made one smaller to keep the frame within its cell.
            painter.drawRect(cell.adjusted(0, 0, -1, -1));
            if (t.picture.isNull()) {
                painter.setPen(QColor(255, 200, 0));
                painter.drawText(cell.adjusted(6, 6, -6, -6), Qt::AlignCenter | Qt::TextWordWrap,
                                 QString::fromStdString(fs::path(t.file).filename().string() + "\n" + t.error));
                continue;
            }
            // Fits the picture into the cell without distortion; the 4 pixels taken off keep it
            // clear of the frame line.
            QSize size = t.picture.size().scaled(cell.size() - QSize(4, 4), Qt::KeepAspectRatio);
            QRect target(QPoint(0, 0), size);
            target.moveCenter(cell.center());
            painter.drawImage(target, t.picture);
            painter.setPen(QColor(255, 200, 0));
            painter.drawText(cell.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop,
                             QString("%1/%2").arg(index + 1).arg(tiles_.size()));
        }
    }
    void mousePressEvent(QMouseEvent* e) override { last_ = e->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!(e->buttons() & Qt::LeftButton)) return;
        const QPoint d = e->position().toPoint() - last_;
        // Moved along with every drag step, so that d is the way since the previous event. Left at
        // the press position, the same distance would be added again and again.
        last_ = e->position().toPoint();
        for (Tile& t : tiles_) {
            // The speed comes from the frame's own width, not the dragged one, so it stays
            // constant during a drag. With a width of 400 one pixel is 400 / 256 = 1.5625, and 64
            // pixels across widen the window by 100.
            const double scale = std::max(1.0, t.frame.width) / 256.0;
            // Not below 1, so that a long drag to the left cannot bring the width to zero or
            // below.
            t.width = std::max(1.0, t.width + d.x() * scale);
            t.centre += d.y() * scale;
        }
        Render();
    }
    void wheelEvent(QWheelEvent* e) override { Page(e->angleDelta().y() > 0 ? -1 : 1); }

private:
    // Rebuilds the pictures of all tiles, those on other pages included, from the unchanged
    // samples. Call it after a change to a tile's window or to invert_.
    void Render() {
        for (Tile& t : tiles_) {
            if (!t.error.empty() || t.frame.rows == 0) continue;
            if (t.frame.colour) {
                // The row length is given because QImage otherwise expects rows aligned to 4
                // bytes, which columns * 3 need not be. The copy gives the picture its own pixels,
                // so inverting it leaves frame.rgb as read and the next Render starts from the
                // original colours. The window has no effect on colour.
                t.picture = QImage(t.frame.rgb.data(), t.frame.columns, t.frame.rows, t.frame.columns * 3,
                                   QImage::Format_RGB888)
                                .copy();
                if (invert_) t.picture.invertPixels();
                continue;
            }
            std::vector<std::uint8_t> grey = WindowFrame(t.frame, t.centre, t.width, invert_);
            // The copy is needed here: a QImage made over a buffer does not own it, and grey is
            // gone at the end of this turn of the loop.
            t.picture = QImage(grey.data(), t.frame.columns, t.frame.rows, t.frame.columns, QImage::Format_Grayscale8).copy();
        }
        update();
    }

    std::vector<Tile> tiles_;
    bool invert_ = false;
    // Rows and columns start at 1 so that an empty view can be painted and paged before the first
    // Show.
    int grid_ = 1, rows_ = 1, columns_ = 1, page_ = 0;
    QPoint last_;
};

// The toolbar's commands, in the order of the profile's configuration file.
struct Command {
    // Compared with the Command attribute of the configuration and again in Run, so a new command
    // needs an entry here and a branch there.
    const char* name;
    const char* text;
};
// Only a lookup for the labels: the buttons appear in the order ToolbarCommands returns.
constexpr Command kCommands[] = {
    {"PreviousSeries", "Previous series"}, {"NextSeries", "Next series"}, {"PreviousPage", "Previous page"},
    {"NextPage", "Next page"},             {"Invert", "Invert"},           {"ResetWindow", "Reset window"},
    {"Layout1x1", "1 x 1"},                {"Layout2x2", "2 x 2"},         {"Layout3x3", "3 x 3"},
};

// The toolbar of the disc's profile: its full configuration, else the minimal one (a disc packed
// with a limited profile carries only that).
// A person name as the user reads it: its components apart, no carets.
std::string ShownName(std::string name) {
    // Carets of empty trailing components turn into blanks as well, which the next loop removes:
    // "A^B^^" becomes "A B".
    std::replace(name.begin(), name.end(), '^', ' ');
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// The first file that opens and parses to its end decides, even if it names no command. A
// malformed one is reported, its commands are dropped and the next file is tried. With none usable
// the list is empty and the toolbar has no buttons.
std::vector<std::string> ToolbarCommands(const fs::path& folder) {
    for (const char* name : {"Profiles/Default/ToolBarConfiguration.xml", "Profiles/Default/ToolBarMiniCfg.xml"}) {
        QFile file(QString::fromStdString((folder / name).string()));
        if (!file.open(QIODevice::ReadOnly)) continue;
        std::vector<std::string> commands;
        QXmlStreamReader xml(&file);
        // Takes the attribute from any element, whatever its name or depth, in document order. A
        // parse error ends the loop too, hence the check after it.
        while (!xml.atEnd() && !xml.hasError())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.attributes().hasAttribute("Command"))
                commands.push_back(xml.attributes().value("Command").toString().toStdString());
        if (!xml.hasError()) return commands;
        std::fprintf(stderr, "korvia-lite: %s: %s\n", name, xml.errorString().toStdString().c_str());
    }
    return {};
}

// Ties the tree to the tiles. Toolbar steps between series go through the tree's current item, as
// clicks do, so the selection and the pictures change together.
class LiteWindow : public QMainWindow {
public:
    // The directory is moved into the member first, because Fill stores pointers to the patients
    // and series inside it.
    LiteWindow(const fs::path& folder, DiscDirectory directory) : directory_(std::move(directory)) {
        QString title = "Korvia Lite";
        QFile titleFile(QString::fromStdString((folder / "Title.txt").string()));
        if (titleFile.open(QIODevice::ReadOnly)) title = QString::fromUtf8(titleFile.readAll()).trimmed();
        setWindowTitle(title + " - " + QString::fromStdString(directory_.path));

        auto* splitter = new QSplitter(this);
        tree_ = new QTreeWidget(splitter);
        tree_->setHeaderLabels({"Patient / study / series", "Images"});
        tiles_ = new TileView(splitter);
        splitter->addWidget(tree_);
        splitter->addWidget(tiles_);
        splitter->setStretchFactor(1, 4);
        setCentralWidget(splitter);
        Fill();
        // Connected after Fill, so the handler finds series_ complete. Patient and study items
        // carry no index, and selecting one leaves the series on view.
        connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
            if (item && item->data(0, Qt::UserRole).isValid()) ShowSeries(item->data(0, Qt::UserRole).toInt());
        });

        auto* bar = addToolBar("Tools");
        bar->setMovable(false);
        for (const std::string& name : ToolbarCommands(folder)) {
            auto known = std::find_if(std::begin(kCommands), std::end(kCommands), [&](const Command& c) { return name == c.name; });
            // A command of the profile that this viewer does not know gets no button.
            if (known == std::end(kCommands)) continue;
            QAction* action = bar->addAction(known->text);
            // The name is captured by value, since the list it comes from ends with the loop while
            // the action lives on.
            connect(action, &QAction::triggered, this, [this, name] { Run(name); });
        }
        // Shows the first series through the handler connected above, so it has to come after that
        // connection.
        if (!series_.empty()) tree_->setCurrentItem(items_[0]);
    }

private:
    void Fill() {
        for (const DiscPatient& p : directory_.patients) {
            auto* patient = new QTreeWidgetItem(tree_, {QString::fromStdString(ShownName(p.name) + " (" + p.id + ")")});
            for (const DiscStudy& s : p.studies) {
                auto* study = new QTreeWidgetItem(patient, {QString::fromStdString(s.date + " " + s.description)});
                for (const DiscSeries& r : s.series) {
                    auto* item = new QTreeWidgetItem(study, {QString::fromStdString(r.modality + " " + r.number + " " + r.description),
                                                             QString::number(r.images.size())});
                    // The index this series is about to get in series_ and items_, which grow
                    // together. They run on across studies and patients, so next and previous
                    // series do too.
                    item->setData(0, Qt::UserRole, static_cast<int>(series_.size()));
                    series_.push_back({&p, &r});
                    items_.push_back(item);
                }
            }
        }
        tree_->expandAll();
        tree_->resizeColumnToContents(0);
    }
    void ShowSeries(int index) {
        // Set for clicks in the tree as well, so next and previous go on from the series chosen
        // last.
        current_ = index;
        const auto& [patient, series] = series_[static_cast<std::size_t>(index)];
        tiles_->Show(*series);
        std::printf("korvia-lite: series %s %s of %s: %d of %zu images shown\n", series->number.c_str(),
                    series->modality.c_str(), ShownName(patient->name).c_str(), tiles_->Shown(), series->images.size());
        // Output to a pipe or file is held back in a buffer; flushing lets a reader see the line
        // at once.
        std::fflush(stdout);
    }
    void Run(const std::string& name) {
        const int count = static_cast<int>(series_.size());
        // Adding count keeps the remainder from going negative: of 3 series, the one before index
        // 0 is (0 + 3 - 1) % 3 = 2. Without series the count test prevents a division by zero.
        if (name == "PreviousSeries" && count) tree_->setCurrentItem(items_[static_cast<std::size_t>((current_ + count - 1) % count)]);
        else if (name == "NextSeries" && count) tree_->setCurrentItem(items_[static_cast<std::size_t>((current_ + 1) % count)]);
        else if (name == "PreviousPage") tiles_->Page(-1);
        else if (name == "NextPage") tiles_->Page(1);
        else if (name == "Invert") tiles_->Invert();
        else if (name == "ResetWindow") tiles_->ResetWindow();
        else if (name.rfind("Layout", 0) == 0) tiles_->Layout(name[6] - '0');
    }

    // Owns what series_ points to; its vectors must not change once Fill has run.
    DiscDirectory directory_;
    QTreeWidget* tree_ = nullptr;
    TileView* tiles_ = nullptr;
    std::vector<std::pair<const DiscPatient*, const DiscSeries*>> series_;
    std::vector<QTreeWidgetItem*> items_;
    int current_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Asked before QApplication is built, which ends the process itself when it can open no
    // display.
    if (korvia::platform::RefuseWithoutDisplay("korvia-lite")) return korvia::platform::kNoDisplayExitCode;
    // The launcher ends the viewer with SIGTERM, a closed terminal with SIGHUP: it then closes as
    // from its window, so that the named objects of its temporary data root go with it (a killed
    // process leaves them, and no later one opens that root to clear them). Blocked before any
    // thread starts, so that every thread leaves them to the signal descriptor.
    sigset_t stop;
    sigemptyset(&stop);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // Non-blocking, because the handler below reads until nothing is left and would otherwise hang
    // there.
    const int stopFd = ::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    // Without a descriptor nobody would take the blocked signals, and the process would ignore
    // SIGTERM; unblocked, they end it in the default way.
    if (stopFd < 0) pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    QApplication application(argc, argv);
    // what Qt leaves of the command line: at most the DICOMDIR to show
    if (const char* unknown = argc > 2 ? argv[2] : korvia::platform::FindUnknownOption(argc, argv, {})) {
        korvia::platform::ReportUnknownOption(argv[0], unknown, "usage: korvia-lite [DICOMDIR]\n");
        return korvia::platform::kUsageExitCode;
    }
    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (stopFd >= 0) {
        stopNotifier = std::make_unique<QSocketNotifier>(stopFd, QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &application, [stopFd] {
            signalfd_siginfo info;
            // Empties the descriptor; with a signal left unread, the notifier would fire again.
            while (::read(stopFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            }
            QApplication::closeAllWindows();
            QApplication::quit();
        });
    }
    application.setApplicationName("Korvia Lite");
    // The program lies in bin/ of the light viewer's folder, which lies at the disc's root.
    std::error_code ec;
    // The link names the real program file even when it was started through a symbolic link. The
    // first parent is bin, the second the viewer's folder.
    const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
    // Accepts a path that does not exist, so a missing DICOMDIR is reported by ReadDiscDirectory
    // below with its reason.
    const fs::path dicomdir = fs::weakly_canonical(argc > 1 ? fs::path(argv[1]) : folder.parent_path() / "DICOMDIR", ec);
    DiscDirectory directory;
    std::string error;
    // The order matters: the reader needs the started toolkit, and a failed start skips it, so
    // error holds the reason of the step that failed.
    if (!StartToolkit(folder.string(), &error) || !ReadDiscDirectory(dicomdir.string(), directory, &error)) {
        std::fprintf(stderr, "korvia-lite: %s\n", error.c_str());
        QMessageBox::critical(nullptr, "Korvia Lite", QString::fromStdString(error));
        return 2;
    }
    // Counted before the next step, which moves the directory into the window and leaves this one
    // not to be used.
    std::printf("korvia-lite: %s: %d patients, %d studies, %d series, %d images\n", dicomdir.c_str(), directory.Count(0),
                directory.Count(1), directory.Count(2), directory.Count(3));
    std::fflush(stdout);
    LiteWindow window(folder, std::move(directory));
    window.showMaximized();
    return application.exec();
}
