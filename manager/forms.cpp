#include "manager/forms.h"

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
}
