#include "stubs/unpakker/form1.h"

#include "common/error.h"
#include "common/safepath.h"
#include "common/sfxlayout.h"
#include "platform/ui/ui.h"
#include "stubs/huffman_decode.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <climits>
#include <new>

namespace unpakker
{

namespace
{

constexpr uint64_t kChunk = 5000;

QString bytesToText(const std::string& bytes)
{
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string textToBytes(const QString& text)
{
    return QFile::encodeName(text).toStdString();
}

// The progress bar's range is an int: a larger payload moves it in proportion.
void setProgress(QProgressBar* bar, uint64_t value, uint64_t maximum)
{
    if (maximum <= static_cast<uint64_t>(INT_MAX)) {
        bar->setMaximum(static_cast<int>(maximum));
        bar->setValue(static_cast<int>(value));
    } else {
        bar->setMaximum(1000);
        bar->setValue(static_cast<int>(value / (maximum / 1000 + 1)));
    }
}

} // namespace

QString FixPath(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString ExeName(const QString& programPath)
{
    // Whatever the extension: a program renamed to "setup.bin" must not propose its own path as the
    // folder to create. A leading dot starts a name, not an extension.
    const QString name = QFileInfo(programPath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QString DestinationFolderName(const QString& programPath)
{
    // A program renamed without an extension would propose itself as the folder: a suffix gives a
    // folder that can be made beside it.
    const QString folder = ExeName(programPath);
    return folder == QFileInfo(programPath).fileName() ? folder + QStringLiteral("_fichiers") : folder;
}

QIcon StubIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 60, 20), 1.5));
    p.setBrush(QColor(214, 170, 96));
    p.drawRect(QRectF(4.5, 14.5, 23, 15));
    p.setBrush(QColor(236, 200, 130));
    QPainterPath lid;
    lid.moveTo(4.5, 14.5);
    lid.lineTo(9.5, 9.5);
    lid.lineTo(22.5, 9.5);
    lid.lineTo(27.5, 14.5);
    lid.closeSubpath();
    p.drawPath(lid);
    p.setPen(QPen(QColor(20, 110, 40), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(16, 22), QPointF(16, 3));
    p.drawLine(QPointF(11, 8), QPointF(16, 3));
    p.drawLine(QPointF(21, 8), QPointF(16, 3));
    p.end();
    return QIcon(pm);
}

Form1::Form1(const QString& ownPath, QWidget* parent)
    : QWidget(parent)
    , ownPath_(ownPath)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Unpakker"));
    setWindowIcon(StubIcon());
    // The small type the window was laid out for.
    QFont small = font();
    small.setPointSizeF(8);
    setFont(small);

    Command1 = new QPushButton(QStringLiteral("Extraire"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Text1 = new QLineEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Label1 = new QLabel(QStringLiteral("Choix du dossier ou vous désirez extraire le fichier. Puis <Extraire>"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Two lines above the text box, as designed.
    QFont labelFont = small;
    labelFont.setPointSizeF(7);
    Label1->setFont(labelFont);
    Command2 = new QPushButton(QStringLiteral("Annuler"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Status = new QLabel(this);
    Status->setObjectName(QStringLiteral("Status"));
    Status->setTextFormat(Qt::PlainText);
    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->hide();
    Coll = new QListWidget(this);
    Coll->setObjectName(QStringLiteral("Coll"));
    Coll->hide();
    PG = new QProgressBar(this);
    PG->setObjectName(QStringLiteral("PG"));
    PG->setTextVisible(false);
    PG->hide();
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(StubIcon().pixmap(32, 32));

    place(Command1, 3720, 120, 1215, 375);
    place(Text1, 840, 600, 2775, 405);
    place(Label1, 840, 120, 2775, 615);
    place(Command2, 3720, 600, 1215, 375);
    place(Status, 120, 1080, 4935, 255);
    place(List1, 0, 1080, 4935, 1620);
    place(Coll, 1920, 1200, 1215, 450);
    place(PG, 0, 1080, 4965, 375);
    place(Image1, 120, 240, 480, 480);
    // The label covers the text box's top in the design; the box stays above it.
    Text1->raise();

    setTabOrder(Command1, Text1);
    setTabOrder(Text1, Label1);
    setTabOrder(Label1, Command2);
    setTabOrder(Command2, Status);
    setTabOrder(Status, List1);
    setTabOrder(List1, Coll);

    setFixedSize(tw(4965), tw(designClientHeight_));

    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
}

Form1::~Form1() = default;

void Form1::place(QWidget* w, int left, int top, int width, int height) const
{
    w->setGeometry(tw(left), tw(top), tw(width), tw(height));
}

QString Form1::DefaultDestination() const
{
    return FixPath(QFileInfo(ownPath_).absolutePath()) + FixPath(DestinationFolderName(ownPath_));
}

bool Form1::Form_Load()
{
    try {
        quill::SfxFileSource source(textToBytes(ownPath_));
        const quill::SfxListing listing = quill::SfxReadListing(source);
        names_ = listing.names;
        for (const std::string& name : listing.names)
            List1->addItem(bytesToText(name));
        for (const std::string& size : listing.sizeTexts)
            Coll->addItem(bytesToText(size));
    } catch (const std::exception&) {
        quill::ui::MsgBox(nullptr, QStringLiteral("Ce n'est pas un fichier Auto-Extractible valide !"),
            QStringLiteral("ERREUR"), quill::ui::Icon::Critical);
        EndProgram(1);
        return false;
    }

    if (List1->count() > 1) {
        // 3390 twips with the frame; the client area is the frame's caption and borders less.
        setFixedSize(width(), tw(3390 - 420));
        List1->show();
        Status->move(Status->x(), tw(2760));
        setWindowTitle(
            QStringLiteral("Unpakker - ") + QString::number(List1->count()) + QStringLiteral(" fichier(s) trouvé(s)"));
    } else {
        setWindowTitle(QStringLiteral("Unpakker - ") + (List1->count() > 0 ? List1->item(0)->text() : QString()));
    }
    Text1->setText(DefaultDestination());
    return true;
}

void Form1::Command1_Click()
{
    if (busy_ || ended_)
        return;
    busy_ = true;
    try {
        Extract();
    } catch (const quill::Error& e) {
        ShowError(e);
    } catch (const std::bad_alloc&) {
        ShowError(quill::Error(quill::err::OutOfMemory, quill::SfxSourceName, "Mémoire insuffisante"));
    } catch (const std::exception& e) {
        ShowError(quill::Error(quill::err::InvalidCall, quill::SfxSourceName, e.what()));
    }
    busy_ = false;
}

void Form1::Extract()
{
    // Everything the trailer says is checked before the first folder or file is made.
    quill::SfxFileSource source(textToBytes(ownPath_));
    Command1->setEnabled(false);
    Command2->setEnabled(false);
    Status->setText(QStringLiteral("Recherche de la clé..."));
    const quill::SfxListing listing = quill::SfxReadListing(source);
    if (listing.names != names_)
        throw quill::Error(quill::SfxBadTrailer, quill::SfxSourceName,
            "Format de fichier incorrect : le programme a changé depuis son ouverture");
    const std::vector<quill::SfxPayload> payloads = quill::SfxLocatePayloads(source, listing);

    const QString destination = Text1->text();
    if (!QFileInfo(destination).isDir() && (destination.isEmpty() || !QDir().mkdir(destination)))
        throw quill::Error(
            quill::err::PathNotFound, quill::SfxSourceName, "Chemin d'accès introuvable : " + textToBytes(destination));

    for (size_t i = 0; i < payloads.size(); ++i) {
        const std::string& name = names_[i];
        const QString shown = bytesToText(name);
        // The destination is read again for every file: it may be edited meanwhile.
        const QString folder = Text1->text();
        OutputPath = FixPath(folder) + shown;

        Status->setText(QStringLiteral("Extraction ") + shown + QStringLiteral("..."));
        const uint64_t size = payloads[i].size;
        setProgress(PG, 0, size);
        PG->show();
        std::string payload(static_cast<size_t>(size), '\0');
        uint64_t done = 0;
        for (;;) {
            setProgress(PG, done, size);
            const uint64_t chunk = std::min(kChunk, size - done);
            if (chunk == 0)
                break;
            if (source.readAt(payloads[i].offset + done, payload.data() + done, chunk) != chunk)
                throw quill::Error(
                    quill::err::InputPastEnd, quill::SfxSourceName, "Lecture au-delà de la fin du fichier");
            done += chunk;
        }

        PG->hide();
        Status->setText(QStringLiteral("Decompression ") + shown + QStringLiteral("..."));
        QCoreApplication::processEvents();
        const std::string data = quill::HuffmanDecode(std::string_view(payload));
        payload = std::string();

        PG->show();
        // Written beside its target and renamed into place once complete: a failure leaves no
        // partial file, and an older file of that name stays whole until then.
        std::string why;
        auto out = quill::SafeOutputFile::Create(textToBytes(folder), { name }, &why);
        if (!out)
            throw quill::Error(quill::err::PathFileAccess, quill::SfxSourceName,
                "Erreur d'accès au chemin/fichier : " + textToBytes(OutputPath) + " (" + why + ")");
        // A full disk is named with the system's reason.
        bool written = out->write(data.data(), data.size());
        if (!written)
            why = out->writeError();
        else
            written = out->commit(true, &why);
        if (!written)
            throw quill::Error(quill::err::PathFileAccess, quill::SfxSourceName,
                "Erreur d'accès au chemin/fichier : " + textToBytes(OutputPath) + " (" + why + ")");
        Status->setText(QStringLiteral("Extraction ") + shown);
    }
    PG->hide();
    AfterLastFile();
}

void Form1::AfterLastFile()
{
    EndProgram(0);
}

void Form1::ShowError(const quill::Error& e)
{
    // Only a read past the end of the program itself; the ZIP control's own errors are shown whole.
    if (e.number() == quill::err::InputPastEnd && e.source() == quill::SfxSourceName)
        quill::ui::MsgBox(this, QStringLiteral("Pas de données trouvées dans ce fichier !"), QStringLiteral("ERREUR"),
            quill::ui::Icon::Critical);
    else
        quill::ui::MsgBox(this,
            QStringLiteral("Erreur rencontrée lors de la décompression !\r\n") + QString::number(e.number())
                + QStringLiteral(": ") + QString::fromStdString(e.description()),
            QStringLiteral("ERREUR"), quill::ui::Icon::Critical);
    Status->setText(QStringLiteral("Extraction abandonée!"));
    PG->hide();
    CleanUpAfterError();
    EndProgram(1);
}

void Form1::Command2_Click()
{
    if (busy_ || ended_)
        return;
    EndProgram(0);
}

void Form1::EndProgram(int code)
{
    ended_ = true;
    hide();
    if (endHook_)
        endHook_(code);
    else
        QCoreApplication::exit(code);
}

void Form1::closeEvent(QCloseEvent* event)
{
    // The close box does nothing: the program ends through its buttons.
    if (ended_)
        event->accept();
    else
        event->ignore();
}

} // namespace unpakker
