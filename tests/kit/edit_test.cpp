// What people expect of a text box when they type a proxy: the caret and a
// selection with the keys and the mouse, and cut, copy and paste with the
// desktop's clipboard, which never takes a password out of its box.
#include "layout_window.h"
#include "test_text.h"

#include "kit/cairo_handles.h"
#include "kit/edit.h"
#include "kit/painter.h"
#include "platform/queue/clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using kittest::LayoutWindow;
using kit::MK_CONTROL;
using kit::MK_SHIFT;

// One box for each behaviour: a plain one limited to 12 characters, a password box and a read-only
// one with text already in it. None of them sets a font or text padding, and caret_point counts on
// that when it measures.
const char* kBoxes = R"(<Window size="400,120">
  <VerticalLayout>
    <Edit name="edit" height="30" maxchar="12"/>
    <Edit name="pwd" height="30" password="true"/>
    <Edit name="ro" height="30" readonly="true" text="只读 文字"/>
  </VerticalLayout>
</Window>)";

// Opens a real window on the layout above and drives it with messages, so the tests cover the path
// from a key or mouse message to the box. The helpers find boxes by name. Text and keys go to the
// window, not to a box, so a test must call focus or click before it types.
class EditBox : public ::testing::Test {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    // The order of these members matters: the queue is built on the clock, and the window goes
    // away before the queue does. No test here moves the clock.
    platform::MessageQueue queue{clock};
    std::unique_ptr<LayoutWindow> wnd = std::make_unique<LayoutWindow>(kBoxes);
    platform::WindowHandle h;

    void SetUp() override
    {
        // If the window cannot be created, this ASSERT in SetUp keeps the test body from running
        // with an empty handle.
        h = wnd->Create({}, L"文本框", kit::UI_WNDSTYLE_DIALOG, 0);
        ASSERT_TRUE(h) << testsupport::utf8(wnd->GetCreateError());
        // Delivers what creating the window left in the queue, so a test starts with nothing
        // pending.
        queue.dispatch_pending();
    }
    kit::CEditUI* box(const wchar_t* name) { return wnd->find<kit::CEditUI>(name); }
    void focus(const wchar_t* name) { wnd->pm().SetFocus(box(name)); }
    // The modifier bits travel in the last message argument, so a test holds Shift or Ctrl by
    // passing state and sends no key message for the modifier itself.
    void key(kit::WParam vk, std::uint16_t state = 0) { platform::send_message(h, kit::WM_KEYDOWN, vk, state); }
    void type(const std::wstring& text) { kittest::type(h, text); }
    // Where the caret before character `index` of `name`'s text stands on
    // the window, measured as the box lays its text out.
    kit::Point caret_point(const wchar_t* name, int index)
    {
        // The width of the text before index, added to the box's left edge, gives x; y is the
        // middle of the box. The displayed text is measured because a password box shows other
        // characters than it holds. An index beyond the text's length makes substr throw.
        kit::CEditUI* edit = box(name);
        kit::CairoPtr cr(cairo_create(wnd->pm().GetFrame()));
        std::wstring shown = edit->DisplayText();
        int before = kit::measure_text(cr.get(), std::wstring_view(shown).substr(0, static_cast<size_t>(index)),
                                       wnd->pm().GetFont(-1)).cx;
        kit::Rect pos = edit->GetPos();
        return {pos.left + before, (pos.top + pos.bottom) / 2};
    }
    void press(kit::Point p, std::uint16_t state = 0)
    {
        // The pointer is moved to the place first, as a real mouse would be, and then the button
        // goes down with the modifier bits.
        kittest::move(h, p.x, p.y);
        platform::send_message(h, kit::WM_LBUTTONDOWN, state, kit::make_point_lparam(p.x, p.y));
    }
    void release(kit::Point p) { kittest::release(h, p.x, p.y); }
    std::wstring selected(const wchar_t* name)
    {
        kit::CEditUI* edit = box(name);
        // Takes the text from start to end, so start must not lie after end. With no selection
        // both are equal and the result is empty.
        return edit->GetText().str().substr(static_cast<size_t>(edit->GetSelStart()),
                                            static_cast<size_t>(edit->GetSelEnd() - edit->GetSelStart()));
    }
};

// One step of a typing sequence: either a key with its modifiers or a piece of text.
struct KeyStep {
    kit::WParam vk = 0;  // 0: type `text` instead
    std::uint16_t state = 0;
    std::wstring text;
};
// A step that presses a key.
KeyStep K(kit::WParam vk, std::uint16_t state = 0)
{
    return {vk, state, {}};
}
// A step that types text; the zero key code marks it as such.
KeyStep T(std::wstring text)
{
    return {0, 0, std::move(text)};
}

TEST_F(EditBox, KeysMoveTheCaretSelectAndEditAsOnADesktop)
{
    struct Case {
        const char* what;
        std::vector<KeyStep> steps;
        std::wstring text, selection;
        int caret;
    } cases[] = {
        {"Shift with Left selects, typing replaces the selection",
         {T(L"127.0.0.1"), K(kit::VK_LEFT, MK_SHIFT), K(kit::VK_LEFT, MK_SHIFT), T(L"2")}, L"127.0.02", L"", 8},
        {"Shift with Home selects to the start, Backspace deletes it",
         {T(L"socks5 host"), K(kit::VK_LEFT, 0), K(kit::VK_HOME, MK_SHIFT), K(kit::VK_BACK, 0)}, L"t", L"", 0},
        {"Shift with End selects to the end, Delete deletes it",
         {T(L"abcdef"), K(kit::VK_HOME, 0), K(kit::VK_RIGHT, 0), K(kit::VK_END, MK_SHIFT), K(kit::VK_DELETE, 0)},
         L"a", L"", 1},
        {"Left without Shift collapses a selection to its start",
         {T(L"abcdef"), K(kit::VK_LEFT, MK_SHIFT), K(kit::VK_LEFT, MK_SHIFT), K(kit::VK_LEFT, 0)}, L"abcdef", L"", 4},
        {"Right without Shift collapses a selection to its end",
         {T(L"abcdef"), K(kit::VK_HOME, 0), K(kit::VK_RIGHT, MK_SHIFT), K(kit::VK_RIGHT, 0)}, L"abcdef", L"", 1},
        {"Ctrl+A selects everything",
         {T(L"代理 地址"), K('A', MK_CONTROL)}, L"代理 地址", L"代理 地址", 5},
        {"Ctrl+A then typing replaces everything",
         {T(L"old"), K('A', MK_CONTROL), T(L"new")}, L"new", L"", 3},
        {"Ctrl+X cuts and Ctrl+V pastes it back elsewhere",
         {T(L"hostport"), K(kit::VK_HOME, 0), K(kit::VK_END, MK_SHIFT), K('X', MK_CONTROL), T(L"> "),
          K('V', MK_CONTROL)},
         L"> hostport", L"", 10},
        {"Ctrl+C copies without changing the text",
         {T(L"ab"), K('A', MK_CONTROL), K('C', MK_CONTROL), K(kit::VK_END, 0), K('V', MK_CONTROL)}, L"abab", L"", 4},
        {"a paste is cut to the box's limit",
         {T(L"0123456789"), K('A', MK_CONTROL), K('C', MK_CONTROL), K(kit::VK_END, 0), K('V', MK_CONTROL)},
         L"012345678901", L"", 12},
        {"letters without Ctrl are no shortcut", {T(L"x"), K('A', 0), K('V', MK_SHIFT)}, L"x", L"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one window, so text and clipboard are emptied first. Otherwise a paste
        // could bring in what an earlier case copied.
        box(L"edit")->SetText(L"");
        wnd->pm().SetClipboardText(L"");
        focus(L"edit");
        for (const KeyStep& step : c.steps) {
            if (step.vk)
                key(step.vk, step.state);
            else
                type(step.text);
        }
        // Compared as UTF-8 so that a failure prints the Chinese text in readable form.
        EXPECT_EQ(testsupport::utf8(box(L"edit")->GetText().str()), testsupport::utf8(c.text));
        EXPECT_EQ(testsupport::utf8(selected(L"edit")), testsupport::utf8(c.selection));
        EXPECT_EQ(box(L"edit")->GetCaret(), c.caret);
    }
}

TEST_F(EditBox, APastedTextIsOneLineWithoutControlCharacters)
{
    focus(L"edit");
    // The literal is split after \x01 because c is a hex digit and would become part of the
    // escape. The tab and the control character are dropped, and the line break ends the paste,
    // which leaves "abc".
    wnd->pm().SetClipboardText(L"a\tb\x01" L"c\r\nsecond line");
    key('V', MK_CONTROL);
    EXPECT_EQ(box(L"edit")->GetText().str(), L"abc");
}

TEST_F(EditBox, APasswordNeverLeavesItsBoxButAPasteGoesIn)
{
    focus(L"pwd");
    type(L"s3cret");
    // A known text is put on the clipboard first, so a copy or cut that got through would show as
    // a change.
    wnd->pm().SetClipboardText(L"before");
    key('A', MK_CONTROL);
    key('C', MK_CONTROL);
    key('X', MK_CONTROL);
    EXPECT_EQ(wnd->pm().GetClipboardText(), L"before");
    // Ctrl+X must not delete either: the text would be lost, as it never reached the clipboard.
    EXPECT_EQ(box(L"pwd")->GetText().str(), L"s3cret");
    key('V', MK_CONTROL);  // replaces the selection
    EXPECT_EQ(box(L"pwd")->GetText().str(), L"before");
}

TEST_F(EditBox, AReadOnlyBoxCanBeCopiedButNotCutOrChanged)
{
    focus(L"ro");
    key('A', MK_CONTROL);
    // On a read-only box a cut acts as a copy: the text reaches the clipboard and also stays in
    // the box.
    key('X', MK_CONTROL);
    EXPECT_EQ(wnd->pm().GetClipboardText(), L"只读 文字");
    EXPECT_EQ(box(L"ro")->GetText().str(), L"只读 文字");
    // Everything is still selected, so a paste, a Backspace or a typed letter that got through
    // would replace or delete the whole text.
    key('V', MK_CONTROL);
    key(kit::VK_BACK);
    type(L"x");
    EXPECT_EQ(box(L"ro")->GetText().str(), L"只读 文字");
}

TEST_F(EditBox, TheClipboardIsSharedByTheWindowsOfTheDesktop)
{
    // A second window with its own paint manager. Reading the clipboard through it shows that the
    // text is not kept per window.
    LayoutWindow other(kBoxes);
    ASSERT_TRUE(other.Create({}, L"另一个", kit::UI_WNDSTYLE_DIALOG, 0));
    focus(L"edit");
    type(L"1080");
    key('A', MK_CONTROL);
    key('C', MK_CONTROL);
    EXPECT_EQ(other.pm().GetClipboardText(), L"1080");
}

TEST_F(EditBox, TheMousePlacesTheCaretAndSelects)
{
    focus(L"edit");
    type(L"proxy host");
    // A click at the boundary after "proxy" puts the caret there.
    press(caret_point(L"edit", 5));
    release(caret_point(L"edit", 5));
    EXPECT_EQ(box(L"edit")->GetCaret(), 5);
    EXPECT_EQ(selected(L"edit"), L"");
    // Left of the text: the start; far right of it: the end.
    kit::Rect pos = box(L"edit")->GetPos();
    // 10 below the top lies inside the box, which is 30 high.
    press({pos.left, pos.top + 10});
    release({pos.left, pos.top + 10});
    EXPECT_EQ(box(L"edit")->GetCaret(), 0);
    // Two pixels in from the right edge still hits the box but lies well past the text, so the
    // caret goes to its end at 10.
    press({pos.right - 2, pos.top + 10});
    release({pos.right - 2, pos.top + 10});
    EXPECT_EQ(box(L"edit")->GetCaret(), 10);
    // Shift with a click selects from the caret.
    press(caret_point(L"edit", 6), MK_SHIFT);
    release(caret_point(L"edit", 6));
    // The caret stood at 10 from the click before, and the Shift click at 6 selects from 6 to 10.
    EXPECT_EQ(selected(L"edit"), L"host");
    // Dragging selects from the press to the pointer.
    press(caret_point(L"edit", 1));
    kittest::move(h, caret_point(L"edit", 4).x, caret_point(L"edit", 4).y);
    release(caret_point(L"edit", 4));
    // Characters 1 to 4 of "proxy host", without the one at 4.
    EXPECT_EQ(selected(L"edit"), L"rox");
    // Moving after the release selects nothing more.
    kittest::move(h, caret_point(L"edit", 8).x, caret_point(L"edit", 8).y);
    EXPECT_EQ(selected(L"edit"), L"rox");
    // A double click selects the word under the pointer.
    kit::Point in_host = caret_point(L"edit", 7);
    // Position 7 lies within "host", which runs from 6 to 10. The word is selected whole, without
    // the space before it.
    platform::send_message(h, kit::WM_LBUTTONDBLCLK, 0, kit::make_point_lparam(in_host.x, in_host.y));
    EXPECT_EQ(selected(L"edit"), L"host");
}

TEST_F(EditBox, TheSelectionIsDrawnHighlighted)
{
    focus(L"edit");
    type(L"MMMM");
    kit::Point inside = caret_point(L"edit", 1);
    // Two pixels past the boundary after the first M, so the test looks inside the selected text
    // and not at its edge.
    inside.x += 2;
    // Looks at nine pixels in a column, because strokes of the letter may cover the highlight in
    // some of them. A single pixel in the highlight colour is enough.
    auto highlighted = [&] {
        for (int dy = -4; dy <= 4; ++dy) {
            std::uint32_t p = wnd->pm().GetPixel(inside.x, inside.y + dy);
            if (p == 0xff3399ffu)
                return true;
        }
        return false;
    };
    // Checked before selecting too, so the colour found afterwards must come from the selection
    // and not from the box or its text.
    EXPECT_FALSE(highlighted());
    key('A', MK_CONTROL);
    EXPECT_TRUE(highlighted());
}

} // namespace
