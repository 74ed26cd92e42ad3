#include "manager/forms.h"

#include "builders/selfpak/selfpak.h"
#include "manager/frmarchive.h"
#include "manager/frmdelete.h"
#include "manager/frmproperties.h"
#include "manager/module1.h"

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
    SetFormShower(FormId::frmDelete, [](const FormRequest&) { frmDelete().exec(); });
    SetFormShower(FormId::Selfpak, [](const FormRequest&) {
        Selfpak form(SelfpakState { Module1.ArchiveType, Module1.ZipArchivePath, Module1.ZipArchiveName,
            Module1.CabArchivePath, Module1.CabArchiveName, ProgramFolder() });
        form.exec(); // modal, without an owner
    });
    SetFormShower(FormId::frmProperties, [](const FormRequest& r) { frmProperties::ShowFor(r.archive); });
}
