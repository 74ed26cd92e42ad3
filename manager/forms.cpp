#include "manager/forms.h"

#include "builders/bundlex/bundlex.h"
#include "builders/selfpak/selfpak.h"
#include "builders/sfx_compact/frmsfx.h"
#include "manager/colors.h"
#include "manager/commandline.h"
#include "manager/decouper.h"
#include "manager/frmabout.h"
#include "manager/frmadd.h"
#include "manager/frmarchive.h"
#include "manager/frmassoc.h"
#include "manager/frmdelete.h"
#include "manager/frmextract.h"
#include "manager/frmproperties.h"
#include "manager/module1.h"
#include "manager/rarview.h"
#include "manager/view.h"

#include <QApplication>
#include <map>

namespace
{

std::map<FormId, FormShower>& showers()
{
    static std::map<FormId, FormShower> m;
    return m;
}

} // namespace

void SetFormShower(FormId id, FormShower shower)
{
    if (shower)
        showers()[id] = std::move(shower);
    else
        showers().erase(id);
}

bool ShowForm(FormId id, const FormRequest& request)
{
    const auto it = showers().find(id);
    if (it == showers().end())
        return false;
    // A copy: the shower may replace itself while it runs.
    const FormShower shower = it->second;
    shower(request);
    return true;
}

void ClearFormShowers()
{
    showers().clear();
}

void RegisterForms()
{
    // Each window adds its line here as it is written, e.g.
    // SetFormShower(FormId::frmAbout, [](const FormRequest&) { frmAbout().exec(); });
    SetFormShower(FormId::frmAdd,
        [](const FormRequest& r) { frmAdd(r.archive ? r.archive->archiveContext() : ArchiveContext {}).exec(); });
    SetFormShower(FormId::frmDelete,
        [](const FormRequest& r) { frmDelete(r.archive ? r.archive->archiveContext() : ArchiveContext {}).exec(); });
    SetFormShower(FormId::Decouper, [](const FormRequest&) { Decouper().exec(); });
    SetFormShower(FormId::frmExtract, [](const FormRequest& r) {
        frmExtract::ShowModal(r.caption, r.archive ? r.archive->archiveContext() : ArchiveContext {});
    });
    SetFormShower(FormId::Selfpak, [](const FormRequest&) {
        Selfpak form(SelfpakState { Module1.ArchiveType, Module1.ZipArchivePath, Module1.ZipArchiveName,
            Module1.CabArchivePath, Module1.CabArchiveName, ProgramFolder() });
        form.exec(); // modal, without an owner
    });
    SetFormShower(FormId::FrmBundlex, [](const FormRequest&) {
        const QPalette pal = QApplication::palette();
        FrmBundlex form(BundlexState { ColorFromNumber(Module1.ListBackColor, pal),
            ColorFromNumber(Module1.ListTextColor, pal), ProgramFolder() });
        form.exec(); // modal, without an owner
    });
    SetFormShower(FormId::frmProperties, [](const FormRequest& r) {
        if (r.archive)
            frmProperties::ShowFor(r.archive->archiveContext());
    });
    SetFormShower(FormId::ExtraireRAR, [](const FormRequest& r) {
        if (r.archive)
            rarview::ExtraireRAR(r.archive->rarControls());
    });
    SetFormShower(FormId::frmAbout, [](const FormRequest&) { frmAbout().exec(); });
    SetFormShower(FormId::FrmAssoc, [](const FormRequest&) { FrmAssoc().exec(); });
    SetFormShower(FormId::frmSFX, [](const FormRequest&) {
        frmSFX(CommandLineText(QCoreApplication::arguments()), ConfigFolder() + QStringLiteral("Extractor.sfx")).exec();
    });
    SetFormShower(FormId::View, [](const FormRequest& r) {
        if (r.archive)
            view::mnuView_Click(r.archive->archiveContext());
    });
    SetFormShower(FormId::RowDoubleClick, [](const FormRequest& r) {
        if (r.archive)
            view::lvwArchive_DblClick(r.archive->archiveContext());
    });
}

std::unique_ptr<QMainWindow> ShowArchiveWindow(const QString& commandLine)
{
    auto window = std::make_unique<frmArchive>();
    window->Form_Load(commandLine);
    window->show();
    return window;
}
