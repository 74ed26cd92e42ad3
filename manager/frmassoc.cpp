/*
 * The association dialog: four check boxes for .zip, .cab, .rar and .ace sit above an Apply and a
 * Cancel button, and the constructor fills the boxes from the per-user settings. Apply saves each
 * box as "1" or "0" under its key, then creates or removes the association of each extension for
 * ProgramPath, then accepts. Cancel rejects without writing anything. SettingNumber reads a
 * setting's leading integer, so a stored text such as " 1" still ticks its box.
 */
#include "manager/frmassoc.h"

#include "manager/handler.h"
#include "manager/links.h"
#include "manager/module1.h"
#include "platform/shell/modassoc.h"
#include "platform/shell/usersettings.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <array>

namespace
{

const QString Section = QStringLiteral("Settings");

// Pairs a settings key with the extension it governs. The order of Choices matches Check1_ to
// Check4_, so one index i links key, extension and box in both Form_Load and Command2_Click.
struct Choice {
    const char* key;
    const char* extension;
};

constexpr std::array<Choice, 4> Choices { {
    { "AssociateZIP", ".zip" },
    { "AssociateCAB", ".cab" },
    { "AssociateRAR", ".rar" },
    { "AssociateACE", ".ace" },
} };

QString AppName()
{
    return QLatin1String(ProductName);
}

} // namespace

// Skips spaces and tabs, takes one optional sign, then reads digits up to the first non-digit: "
// -12x" gives -12, and "abc" or "" gives 0. No digit is added once the value passes 100000000, so
// at most ten digits count and the result stays small: "12345678901" stops at 123456789.
long SettingNumber(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    // Only '-' makes the result negative; a '+' is consumed and the value stays positive.
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        if (value > 100000000L)
            break; // far beyond any box value
        value = value * 10 + (text[i].unicode() - u'0');
    }
    return negative ? -value : value;
}

FrmAssoc::FrmAssoc(QWidget* parent)
    : QDialog(parent)
    , Frame1_(new QGroupBox(QStringLiteral("Formats associés à Quillpak"), this))
    , Check1_(new QCheckBox(QStringLiteral("Archives .ZIP"), Frame1_))
    , Check2_(new QCheckBox(QStringLiteral("Archives .CAB"), Frame1_))
    , Check3_(new QCheckBox(QStringLiteral("Archives .RAR"), Frame1_))
    , Check4_(new QCheckBox(QStringLiteral("Archives .ACE"), Frame1_))
    , Frame2_(new QGroupBox(this))
    , Command2_(new QPushButton(QStringLiteral("&Appliquer"), Frame2_))
    , Command1_(new QPushButton(QStringLiteral("A&nnuler"), Frame2_))
{
    setObjectName(QStringLiteral("FrmAssoc"));
    setWindowTitle(QStringLiteral("Associations"));
    // Takes the context-help button off the title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    Frame1_->setObjectName(QStringLiteral("Frame1"));
    Check1_->setObjectName(QStringLiteral("Check1"));
    Check2_->setObjectName(QStringLiteral("Check2"));
    Check3_->setObjectName(QStringLiteral("Check3"));
    Check4_->setObjectName(QStringLiteral("Check4"));
    Frame2_->setObjectName(QStringLiteral("Frame2"));
    Command2_->setObjectName(QStringLiteral("Command2"));
    Command1_->setObjectName(QStringLiteral("Command1"));
    Command2_->setToolTip(QStringLiteral("Applique avec les formats sélectionnés"));
    Command1_->setToolTip(QStringLiteral("Ferme la fenêtre Associations"));
    Command2_->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    Command1_->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    // With auto-default off, focusing a button does not make it the one that Enter presses.
    Command2_->setAutoDefault(false);
    Command1_->setAutoDefault(false);

    auto* boxes = new QVBoxLayout(Frame1_);
    for (QCheckBox* c : { Check1_, Check2_, Check3_, Check4_ })
        boxes->addWidget(c);
    auto* buttons = new QHBoxLayout(Frame2_);
    buttons->addWidget(Command2_);
    buttons->addWidget(Command1_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Frame1_);
    layout->addWidget(Frame2_);

    // Apply, which writes settings and associations, runs through RunHandler with this dialog;
    // Cancel calls its handler directly.
    connect(Command2_, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { Command2_Click(); }); });
    connect(Command1_, &QPushButton::clicked, this, [this] { Command1_Click(); });

    // Runs after the boxes exist, so the dialog opens showing the stored choices.
    Form_Load();
}

FrmAssoc::~FrmAssoc() = default;

QString FrmAssoc::ProgramPath()
{
    return FixPath(ProgramFolder()) + QLatin1String(ProductName);
}

void FrmAssoc::Form_Load()
{
    const std::array<QCheckBox*, 4> boxes { Check1_, Check2_, Check3_, Check4_ };
    for (std::size_t i = 0; i < Choices.size(); ++i) {
        // A missing key reads as "0", so its box starts clear.
        const QString text
            = quill::shell::GetSetting(AppName(), Section, QLatin1String(Choices[i].key), QStringLiteral("0"));
        // Only 1 ticks a box; any other number, or none, leaves it clear.
        boxes[i]->setChecked(SettingNumber(text) == 1);
    }
}

void FrmAssoc::Command2_Click()
{
    const std::array<QCheckBox*, 4> boxes { Check1_, Check2_, Check3_, Check4_ };
    // The choices first: they stay even when the associations cannot be written.
    for (std::size_t i = 0; i < Choices.size(); ++i)
        quill::shell::SaveSetting(AppName(), Section, QLatin1String(Choices[i].key),
            boxes[i]->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    // The program path is computed once and used for all four extensions.
    const QString program = ProgramPath();
    for (std::size_t i = 0; i < Choices.size(); ++i) {
        // A ticked box creates the association and a clear one removes it, so applying with every
        // box clear removes all four.
        const QString ext = QLatin1String(Choices[i].extension);
        // The results are not looked at: nothing here reports a refused write.
        if (boxes[i]->isChecked())
            quill::shell::ModAssoc::CreateAssociation(program, ext);
        else
            quill::shell::ModAssoc::RemoveAssociation(program, ext);
    }
    // Closes only after every setting and every association call has been made.
    accept();
}

void FrmAssoc::Command1_Click()
{
    reject();
}
