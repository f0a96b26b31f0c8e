/*
 * Checks how controls take layout attributes as text, through SetAttribute's true or false answer
 * and through what the getters show afterwards. A long table runs attributes against controls made
 * by element name and compares just the answer. Two further tests look at the effect: one follows
 * accepted values into the getters and makes sure that refused ones leave the old state, the other
 * counts the notifications an option sends. No window is created for any of this.
 */
#include "kit/button.h"
#include "kit/container.h"
#include "kit/dialog_builder.h"
#include "kit/edit.h"
#include "kit/label.h"
#include "kit/option.h"
#include "kit/paint_manager.h"
#include "kit/painter.h"
#include "kit/progress.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Narrows each character by itself, which is right for ASCII only. The table's kinds, names and
// values are all ASCII; other text would come out garbled in the failure messages.
std::string ascii(std::wstring_view text)
{
    return std::string(text.begin(), text.end());
}

// Makes a control by its element name, as in a layout, and takes ownership of the raw pointer, so
// a control is deleted when its test is done with it.
std::unique_ptr<kit::CControlUI> make(std::wstring_view element)
{
    return std::unique_ptr<kit::CControlUI>(kit::create_builtin_control(element));
}

// Which attributes each kind of control takes, with names in any case, and
// which it refuses: names another kind knows, and values that cannot be read.
// A refusal is what makes the layout reader warn, so both sides count.
TEST(ControlAttributes, EachKindTakesItsOwnAndItsBasesAttributesAndRefusesTheRest)
{
    // One attribute given to one kind of control, with the answer SetAttribute must return. A row
    // says nothing about where the value ends up; the next test looks at that.
    struct Case {
        const wchar_t* kind;
        const wchar_t* name;
        const wchar_t* value;
        bool taken;
    };
    // Some limits are easy to miss. Booleans are the words true and false in any case, so "1",
    // "yes" and "no" are refused. A width may not be negative, but a progress bar's min may. Font
    // -1 stands for the default font and is taken, while -2 is refused. An edge is one number or
    // four. A check box refuses group although an option takes it, and an edit box takes the
    // button's image names except pushedimage. When a kind gains an attribute, its rows expecting
    // false may need to change.
    const Case cases[] = {
        // Every control.
        {L"Control", L"name", L"n", true},
        {L"Control", L"TEXT", L"t", true},
        {L"Control", L"ToolTip", L"tip", true},
        {L"Control", L"tooltipcolor", L"#ff112233", true},
        {L"Control", L"tooltipcolor", L"blue", false},
        {L"Control", L"visible", L"false", true},
        {L"Control", L"visible", L"yes", false},
        {L"Control", L"enabled", L"TRUE", true},
        {L"Control", L"mouse", L"false", true},
        {L"Control", L"keyboard", L"false", true},
        {L"Control", L"float", L"true", true},
        {L"Control", L"draggable", L"true", true},
        {L"Control", L"pos", L"1,2,30,40", true},
        {L"Control", L"pos", L"a,b", false},
        {L"Control", L"Width", L"5", true},
        {L"Control", L"width", L"-1", false},
        {L"Control", L"height", L"x", false},
        {L"Control", L"size", L"3,4", true},
        {L"Control", L"size", L"3", false},
        {L"Control", L"size", L"-3,4", false},
        {L"Control", L"minwidth", L"1", true},
        {L"Control", L"MAXHEIGHT", L"100", true},
        {L"Control", L"padding", L"1,2,3,4", true},
        {L"Control", L"bkcolor", L"#FF000000", true},
        {L"Control", L"bordercolor", L"0xff00ff00", true},
        {L"Control", L"bordersize", L"2", true},
        {L"Control", L"borderround", L"4,4", true},
        {L"Control", L"bkimage", L"file='12' dest='0,0,4,4'", true},
        {L"Control", L"bkimage", L"file='12", false},
        {L"Control", L"font", L"1", false},
        {L"Control", L"inset", L"1,1,1,1", false},
        {L"Control", L"mystery", L"1", false},
        // Containers and the layouts built on them.
        {L"Container", L"inset", L"1,2,3,4", true},
        {L"VerticalLayout", L"ChildPadding", L"6", true},
        {L"HorizontalLayout", L"childpadding", L"six", false},
        {L"HorizontalLayout", L"WIDTH", L"7", true},
        {L"VerticalLayout", L"font", L"1", false},
        {L"Container", L"textcolor", L"#ff000000", false},
        // Labels.
        {L"Label", L"font", L"3", true},
        {L"Label", L"font", L"-1", true},
        {L"Label", L"font", L"-2", false},
        {L"Label", L"TextColor", L"#ff102030", true},
        {L"Label", L"disabledtextcolor", L"#ff102030", true},
        {L"Label", L"textcolor", L"dark", false},
        {L"Label", L"textpadding", L"1,2,3,4", true},
        {L"Label", L"align", L"Center", true},
        {L"Label", L"align", L"middle", false},
        {L"Label", L"valign", L"vcenter", true},
        {L"Label", L"valign", L"left", false},
        {L"Label", L"endellipsis", L"true", true},
        {L"Label", L"multiline", L"maybe", false},
        {L"Label", L"wordbreak", L"false", true},
        {L"Label", L"bkcolor", L"#ff000000", true},
        {L"Label", L"normalimage", L"12", false},
        {L"Label", L"inset", L"1,1,1,1", false},
        // Buttons.
        {L"Button", L"NormalImage", L"12", true},
        {L"Button", L"hotimage", L"12", true},
        {L"Button", L"pushedimage", L"12", true},
        {L"Button", L"focusedimage", L"12", true},
        {L"Button", L"disabledimage", L"12", true},
        {L"Button", L"hotimage", L"file='12", false},
        {L"Button", L"hottextcolor", L"#ff000000", true},
        {L"Button", L"pushedtextcolor", L"#ff000000", true},
        {L"Button", L"focusedtextcolor", L"#ff000000", true},
        {L"Button", L"edge", L"10", true},
        {L"Button", L"edge", L"1,2,3,4", true},
        {L"Button", L"edge", L"wide", false},
        {L"Button", L"optimizeimage", L"true", true},
        {L"Button", L"optimizeimage", L"maybe", false},
        {L"Button", L"font", L"2", true},
        {L"Button", L"group", L"g", false},
        {L"Button", L"maxchar", L"3", false},
        // Options and check boxes.
        {L"Option", L"Group", L"g", true},
        {L"Option", L"selected", L"true", true},
        {L"Option", L"selected", L"1", false},
        {L"Option", L"selectedimage", L"12", true},
        {L"Option", L"SelectedHotImage", L"12", true},
        {L"Option", L"selectedtextcolor", L"#ff000000", true},
        {L"Option", L"foreimage", L"12", true},
        {L"Option", L"normalimage", L"12", true},
        {L"Option", L"textpadding", L"1,0,0,0", true},
        {L"Option", L"height", L"22", true},
        {L"Option", L"horizontal", L"true", false},
        {L"CheckBox", L"group", L"g", false},
        {L"CheckBox", L"GROUP", L"g", false},
        {L"CheckBox", L"selected", L"true", true},
        {L"CheckBox", L"normalimage", L"12", true},
        // Progress bars.
        {L"Progress", L"foreimage", L"12", true},
        {L"Progress", L"horizontal", L"false", true},
        {L"Progress", L"isstretchfore", L"false", true},
        {L"Progress", L"LeftStretch", L"false", true},
        {L"Progress", L"min", L"-5", true},
        {L"Progress", L"max", L"50", true},
        {L"Progress", L"value", L"20", true},
        {L"Progress", L"value", L"half", false},
        {L"Progress", L"textcolor", L"#ff000000", true},
        {L"Progress", L"normalimage", L"12", false},
        // Edit boxes.
        {L"Edit", L"maxchar", L"10", true},
        {L"Edit", L"maxchar", L"-1", false},
        {L"Edit", L"password", L"true", true},
        {L"Edit", L"ReadOnly", L"true", true},
        {L"Edit", L"passwordchar", L"#", true},
        {L"Edit", L"passwordchar", L"##", false},
        {L"Edit", L"nativebkcolor", L"#ffffffff", true},
        {L"Edit", L"normalimage", L"12", true},
        {L"Edit", L"hotimage", L"12", true},
        {L"Edit", L"focusedimage", L"12", true},
        {L"Edit", L"disabledimage", L"12", true},
        {L"Edit", L"nodef", L"true", true},
        {L"Edit", L"nodef", L"sure", false},
        {L"Edit", L"pushedimage", L"12", false},
        {L"Edit", L"hottextcolor", L"#ff000000", false},
        // The read-only rich edit.
        {L"RichEdit", L"readonly", L"true", true},
        {L"RichEdit", L"readonly", L"no", false},
        {L"RichEdit", L"font", L"1", true},
        {L"RichEdit", L"maxchar", L"3", false},
        {L"RichEdit", L"normalimage", L"12", false},
    };
    for (const Case& c : cases) {
        // A new control for every row, so no row depends on what an earlier one set, and rows can
        // be added or moved freely.
        std::unique_ptr<kit::CControlUI> control = make(c.kind);
        // An unknown kind gives null. ASSERT ends the whole test there, since the next line would
        // use the pointer; a wrong answer below only marks the row as failed and the loop goes on.
        ASSERT_NE(control, nullptr) << ascii(c.kind);
        EXPECT_EQ(control->SetAttribute(c.name, c.value), c.taken)
            << ascii(c.kind) << " " << ascii(c.name) << "=\"" << ascii(c.value) << "\"";
    }
}

TEST(ControlAttributes, ValuesReachTheControlAndARefusedValueChangesNothing)
{
    std::unique_ptr<kit::CControlUI> control = make(L"Control");
    // pos holds left, top, right and bottom, not a width and height. The fixed size follows from
    // it: 40 - 10 = 30 wide and 30 - 20 = 10 high.
    EXPECT_TRUE(control->SetAttribute(L"pos", L"10,20,40,30"));
    EXPECT_EQ(control->GetFloatPos(), (kit::Rect{10, 20, 40, 30}));
    EXPECT_EQ(control->GetFixedWidth(), 30);
    EXPECT_EQ(control->GetFixedHeight(), 10);
    // One refusal for the sign and one because size needs two numbers. The width must still be the
    // 30 that came from pos, so a value has to be checked before anything is stored.
    EXPECT_FALSE(control->SetAttribute(L"width", L"-4"));
    EXPECT_FALSE(control->SetAttribute(L"size", L"9"));
    EXPECT_EQ(control->GetFixedWidth(), 30);
    EXPECT_TRUE(control->SetAttribute(L"bkcolor", L"#80112233"));
    // The name in capitals reaches the same attribute, so it is the value "grey" that is refused.
    // The colour keeps its earlier value, including the alpha of 0x80.
    EXPECT_FALSE(control->SetAttribute(L"BKCOLOR", L"grey"));
    EXPECT_EQ(control->GetBkColor(), 0x80112233u);
    EXPECT_TRUE(control->SetAttribute(L"Visible", L"false"));
    EXPECT_FALSE(control->IsVisible());

    kit::CLabelUI label;
    EXPECT_TRUE(label.SetAttribute(L"align", L"right"));
    EXPECT_TRUE(label.SetAttribute(L"valign", L"bottom"));
    EXPECT_TRUE(label.SetAttribute(L"multiline", L"true"));
    // The style is a set of flags. Comparing the whole set shows that right and bottom took the
    // place of any other alignment, and that multiline added the word break without disturbing
    // them.
    EXPECT_EQ(label.GetTextStyle(), unsigned(kit::TextRight | kit::TextBottom | kit::TextWordBreak));
    EXPECT_FALSE(label.SetAttribute(L"align", L"middle"));
    // A refused alignment must not clear the old flag first, or the label would lose TextRight.
    EXPECT_EQ(label.GetTextStyle(), unsigned(kit::TextRight | kit::TextBottom | kit::TextWordBreak));
    EXPECT_TRUE(label.SetAttribute(L"textcolor", L"#ff102030"));
    EXPECT_TRUE(label.SetAttribute(L"disabledtextcolor", L"#ff405060"));
    EXPECT_EQ(label.GetTextColor(), 0xff102030u);

    kit::CProgressUI progress;
    EXPECT_TRUE(progress.SetAttribute(L"MIN", L"10"));
    EXPECT_TRUE(progress.SetAttribute(L"max", L"20"));
    // The range is set first and 15 lies inside 10 to 20, so the result does not depend on how a
    // value outside the range is treated.
    EXPECT_TRUE(progress.SetAttribute(L"value", L"15"));
    EXPECT_FALSE(progress.SetAttribute(L"horizontal", L"sideways"));
    EXPECT_EQ(progress.GetMinValue(), 10);
    EXPECT_EQ(progress.GetMaxValue(), 20);
    EXPECT_EQ(progress.GetValue(), 15);
    // The layout value was refused, so this is the direction a new progress bar starts with.
    EXPECT_TRUE(progress.IsHorizontal());

    kit::CEditUI edit;
    EXPECT_TRUE(edit.SetAttribute(L"MaxChar", L"4"));
    EXPECT_TRUE(edit.SetAttribute(L"password", L"true"));
    EXPECT_TRUE(edit.SetAttribute(L"passwordchar", L"#"));
    // An empty string holds no character to show. The earlier # stays in use, which the displayed
    // text below proves.
    EXPECT_FALSE(edit.SetAttribute(L"passwordchar", L""));
    // Six characters against a limit of four: the box shows four # signs, one for each character
    // within the limit.
    edit.SetText(L"abcdef");
    EXPECT_EQ(edit.GetMaxChar(), 4);
    EXPECT_EQ(edit.DisplayText(), L"####");
}

// Selecting through the layout sets the state quietly: the window's
// handlers are not attached yet while a layout is read.
TEST(ControlAttributes, SelectedFromTheLayoutSendsNoNotification)
{
    // Declared before the option, which is given a pointer to it, so that it is destroyed after
    // the option.
    kit::CPaintManagerUI pm;
    kit::COptionUI option;
    option.SetManager(&pm, nullptr, false);
    int notified = 0;
    // The handler is attached before the attributes are set, so a notification sent by them would
    // be counted.
    option.OnNotify += kit::CDelegate([&](kit::TNotifyUI&) {
        ++notified;
        return true;
    });
    // The option joins a group first, so selecting it from the layout is tested for a grouped
    // option as well.
    EXPECT_TRUE(option.SetAttribute(L"group", L"g"));
    EXPECT_TRUE(option.SetAttribute(L"SELECTED", L"true"));
    EXPECT_TRUE(option.IsSelected());
    EXPECT_EQ(option.GetGroup(), L"g");
    EXPECT_EQ(notified, 0);
    // The same handler now counts one. This shows that it was connected all along, and that the
    // zero above means silence and not a missing handler.
    option.Selected(false);
    EXPECT_EQ(notified, 1);

    kit::CCheckBoxUI box;
    EXPECT_FALSE(box.SetAttribute(L"group", L"g"));
    // The group name must stay empty as well: a check box that joined a group could no longer be
    // switched independently of the others.
    EXPECT_TRUE(box.GetGroup().empty());
}

} // namespace
