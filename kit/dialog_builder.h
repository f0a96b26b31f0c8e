#pragma once

#include "kit/ui_types.h"

#include <string>
#include <string_view>

// Builds a control tree from a layout in the kit's XML form:
//
//   <Window size="540,360" roundcorner="3,3" emptycaption="true">
//     <Font id="0" name="微软雅黑" size="13" bold="true" default="true"/>
//     <Define name="LabelStyle" font="0" textcolor="#FF34373D"/>
//     <Define name="TitleStyle" basedon="LabelStyle" font="1"/>
//     <VerticalLayout bkcolor="#ffffffff" inset="10,0,10">
//       <Label name="Title" define="LabelStyle,TitleStyle" height="40"/>
//       <GifAnim .../>   (unknown names go to the control factory)
//     </VerticalLayout>
//   </Window>
//
// A control's styles (`define`, comma-separated) apply first, in order, then
// its own attributes. Problems that still leave a usable window (an unknown
// attribute, a bad value, a missing image or style, an element nobody
// creates) are recorded as warnings in the paint manager and the rest is
// loaded; broken XML or a missing layout fails with an error naming the
// layout and the place. UI thread only.
namespace kit {

class CControlUI;
class CPaintManagerUI;

// Where a window's layout comes from (the values of GetResourceType).
enum ResourceType : int {
    UILIB_FILE = 1,      // a file in the resource folder
    UILIB_RESOURCE = 3,  // a resource of type "xml" whose id is the layout name
};

class CDialogBuilder {
public:
    // Loads the layout `name` from the given source. Returns the root
    // control (owned by the caller until attached to the manager) or null
    // with `error` set. `manager` receives fonts, styles, window attributes
    // and warnings.
    CControlUI* Create(std::wstring_view name, ResourceType type, IDialogBuilderCallback* callback,
                       CPaintManagerUI* manager, std::wstring& error);

    // Builds from layout text (UTF-8). `name` is used in messages.
    CControlUI* CreateFromText(std::wstring_view name, std::string_view xml, IDialogBuilderCallback* callback,
                               CPaintManagerUI* manager, std::wstring& error);
};

// Makes a control for a known element name (ignoring case), or null.
CControlUI* create_builtin_control(std::wstring_view element);

} // namespace kit
