/*
 * Feeds layout XML to the dialog builder and checks the window settings, controls, warnings and
 * errors that come out. Most tests go through one helper, which builds from text, attaches the
 * resulting tree to its own paint manager and then answers questions about it. Two kinds of
 * trouble are kept apart: a bad detail leaves a warning in the paint manager and the rest still
 * loads, while an unusable layout gives a null root and an error text. The last test takes its
 * layout from the resource store instead.
 */
#include "test_text.h"
#include "kit/button.h"
#include "kit/dialog_builder.h"
#include "kit/edit.h"
#include "kit/label.h"
#include "kit/option.h"
#include "kit/paint_manager.h"
#include "kit/progress.h"
#include "kit/resource_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The result of one build, kept together so that a test can look into it. ok tells whether there
// was a root; error holds the builder's text when there was none.
struct Built {
    kit::CPaintManagerUI pm;
    std::wstring error;
    bool ok = false;

    explicit Built(const std::string& xml, kit::IDialogBuilderCallback* callback = nullptr)
    {
        kit::CDialogBuilder builder;
        // The first argument is the layout's name, which the builder repeats in its messages.
        // Tests below therefore expect "布局 101" in them.
        kit::CControlUI* root = builder.CreateFromText(L"101", xml, callback, &pm, error);
        ok = root != nullptr;
        // A failed build has no root to attach, and a test may still read error and the warnings.
        if (root)
            pm.AttachDialog(root);
    }
    template <class T>
    T* find(const wchar_t* name)
    {
        // The cast is unchecked, so T must fit the element used in the XML. A name that is not
        // found gives null.
        return static_cast<T*>(pm.FindControl(name));
    }
    bool warned(const std::wstring& part) const
    {
        // Looks for a part of the text in each warning, so a test can name just the piece it cares
        // about, such as an attribute's name.
        for (const std::wstring& w : pm.GetWarnings())
            if (w.find(part) != std::wstring::npos)
                return true;
        return false;
    }
};

TEST(Builder, WindowAttributesAndFontsByIndex)
{
    Built b(R"(<Window size="540,360" roundcorner="3,3" caption="0,0,0,30" emptycaption="true">
      <Font id="0" name="微软雅黑" size="13" default="true"/>
      <Font id="2" name="微软雅黑" size="13" bold="true"/>
      <Font id="3" name="宋体" size="13" underline="true"/>
      <Font id="7" name="微软雅黑" size="16" italic="false"/>
      <Control/>
    </Window>)");
    ASSERT_TRUE(b.ok) << testsupport::utf8(b.error);
    EXPECT_EQ(b.pm.GetInitSize(), (kit::Size{540, 360}));
    EXPECT_EQ(b.pm.GetRoundCorner(), (kit::Size{3, 3}));
    // The layout asks for a caption 30 high, yet the rectangle stays empty.
    EXPECT_EQ(b.pm.GetCaptionRect(), kit::Margins{});  // emptycaption wins
    EXPECT_TRUE(b.pm.GetFont(2).bold);
    EXPECT_TRUE(b.pm.GetFont(3).underline);
    EXPECT_EQ(b.pm.GetFont(3).face, L"宋体");
    EXPECT_FALSE(b.pm.GetFont(7).italic);
    // The index is the id from the XML and not the position: the font with id 7 is the fourth one
    // listed.
    EXPECT_EQ(b.pm.GetFont(7).size, 16);
    // Unknown indexes and -1 give the default font.
    EXPECT_EQ(b.pm.GetFont(-1), b.pm.GetFont(0));
    EXPECT_EQ(b.pm.GetFont(42), b.pm.GetFont(0));
    EXPECT_TRUE(b.pm.GetWarnings().empty());
}

TEST(Builder, StylesApplyInOrderBasedOnAnotherAndOwnAttributesWin)
{
    // For the check box, the values come in this order: LabelStyle through basedon,
    // MultCheckStyle, SuperLabelStyle, then its own attributes. The text colour goes from
    // #FF34373D to #ff1e1e1e and ends as 0xffC70209. Its width stands before define in the tag and
    // still wins, so the place within the tag does not matter.
    Built b(R"(<Window size="300,200">
      <Define name="LabelStyle" font="7" textcolor="#FF34373D" hottextcolor="#ffffffff"/>
      <Define name="SuperLabelStyle" font="6" textcolor="#ff1e1e1e" hottextcolor="#ff1e97ff" pushedtextcolor="#ff1e97ff"/>
      <Define name="MultCheckStyle" basedon="LabelStyle" width="70" height="22" textpadding="22,0,0,0" padding="0,1" align="left"/>
      <VerticalLayout>
        <CheckBox name="box" width="55" text="自启" define="MultCheckStyle,SuperLabelStyle" textcolor="0xffC70209"/>
        <Label name="title" define="SuperLabelStyle" font="4"/>
      </VerticalLayout>
    </Window>)");
    ASSERT_TRUE(b.ok);
    auto* box = b.find<kit::CCheckBoxUI>(L"box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetFixedWidth(), 55);                   // own attribute over the style's 70
    EXPECT_EQ(box->GetFixedHeight(), 22);                  // from MultCheckStyle
    // The style's "0,1" names left and top; the other two become zero.
    EXPECT_EQ(box->GetPadding(), (kit::Margins{0, 1, 0, 0}));
    EXPECT_EQ(box->GetTextPadding(), (kit::Margins{22, 0, 0, 0}));
    EXPECT_EQ(box->GetFont(), 6);                          // the later style wins over LabelStyle's 7
    EXPECT_EQ(box->GetTextColor(), 0xffC70209u);
    EXPECT_EQ(box->GetText().str(), L"自启");
    // A label has no hot colour: the style's attribute is reported, the rest applies.
    auto* title = b.find<kit::CLabelUI>(L"title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->GetFont(), 4);
    EXPECT_EQ(title->GetTextColor(), 0xff1e1e1eu);
    EXPECT_TRUE(b.warned(L"hottextcolor"));
}

TEST(Builder, UnknownElementsGoToTheFactoryOrAreLeftOut)
{
    // Makes a label for the gif element and nothing for other names. It also records each name it
    // is asked for, so the test can see which elements reach it.
    struct Factory : kit::IDialogBuilderCallback {
        std::wstring asked;
        kit::CControlUI* CreateControl(std::wstring_view name) override
        {
            asked += std::wstring(name) + L";";
            if (name == L"gifanim" || name == L"GifAnim")
                return new kit::CLabelUI;
            // Null tells the builder that the factory does not know the element either.
            return nullptr;
        }
    } factory;
    Built b(R"(<Window size="100,100">
      <VerticalLayout>
        <gifanim name="anim" height="20"/>
        <Mystery name="gone"><Button name="inner"/></Mystery>
        <button name="lower"/>
      </VerticalLayout>
    </Window>)", &factory);
    ASSERT_TRUE(b.ok);
    EXPECT_NE(b.pm.FindControl(L"anim"), nullptr);
    EXPECT_EQ(b.pm.FindControl(L"gone"), nullptr);
    EXPECT_EQ(b.pm.FindControl(L"inner"), nullptr);  // left out with its element
    EXPECT_NE(b.find<kit::CControlUI>(L"lower")->GetInterface(L"Button"), nullptr);  // names ignore case
    // Names arrive as written in the XML. The built-in elements never get here, not even "button"
    // in lower case, and neither does the Button inside Mystery, since the children of a dropped
    // element are not built.
    EXPECT_EQ(factory.asked, L"gifanim;Mystery;");
    EXPECT_TRUE(b.warned(L"<Mystery>"));
}

TEST(Builder, BadValuesAreReportedWithLayoutAndLineAndTheRestLoads)
{
    Built b("<Window size=\"100,100\">\n"
            "  <VerticalLayout>\n"
            "    <Label name=\"a\" height=\"abc\" width=\"30\" colour=\"red\" bkimage=\"file='1\"/>\n"
            "    <Progress name=\"p\" define=\"NoSuchStyle\" value=\"50\"/>\n"
            "  </VerticalLayout>\n"
            "</Window>\n");
    ASSERT_TRUE(b.ok);
    auto* a = b.find<kit::CLabelUI>(L"a");
    ASSERT_NE(a, nullptr);
    // width stands between two bad attributes and is still applied, so one refusal does not end
    // the reading of the element.
    EXPECT_EQ(a->GetFixedWidth(), 30);
    EXPECT_EQ(a->GetFixedHeight(), 0);
    EXPECT_TRUE(a->GetBkImage().empty());
    EXPECT_EQ(b.find<kit::CProgressUI>(L"p")->GetValue(), 50);
    // The whole message is compared here, so a change to its wording or to the order of its parts
    // fails this test.
    EXPECT_TRUE(b.warned(L"布局 101 第 3 行 <Label>: 未知属性或无效值 height=\"abc\""));
    EXPECT_TRUE(b.warned(L"colour"));
    EXPECT_TRUE(b.warned(L"bkimage"));
    EXPECT_TRUE(b.warned(L"第 4 行 <Progress>: 未知样式 NoSuchStyle"));
}

TEST(Builder, LayoutsThatCannotLoadFailWithAClearMessage)
{
    // The first two are not well-formed XML. The third has the wrong root element. The last two
    // parse well but leave no control to serve as root: a Font is not a control, and Nothing is
    // unknown, with no factory to ask.
    struct Case {
        const char* xml;
        const wchar_t* message_part;
    } cases[] = {
        {"<Window size=\"10,10\">\n<VerticalLayout>\n<Label></VerticalLayout>", L"布局 101 第 3 行: XML 错误"},
        {"", L"XML 错误"},
        {"<Dialog><Control/></Dialog>", L"根元素应为 <Window>"},
        {"<Window size=\"10,10\"><Font id=\"0\" size=\"9\"/></Window>", L"没有可用的根控件"},
        {"<Window><Nothing/></Window>", L"没有可用的根控件"},
    };
    for (const Case& c : cases) {
        Built b(c.xml);
        EXPECT_FALSE(b.ok) << c.xml;
        EXPECT_NE(b.error.find(c.message_part), std::wstring::npos) << testsupport::utf8(b.error);
    }
}

TEST(Builder, StyleCyclesAndDeepNestingEndWithWarnings)
{
    // Two hundred levels, well-formed, so the builder's own depth limit has to stop it and not the
    // XML parser.
    std::string deep = "<Window size=\"10,10\">";
    for (int i = 0; i < 200; ++i)
        deep += "<VerticalLayout>";
    for (int i = 0; i < 200; ++i)
        deep += "</VerticalLayout>";
    deep += "</Window>";
    Built nested(deep);
    EXPECT_TRUE(nested.ok);
    EXPECT_TRUE(nested.warned(L"嵌套过深"));

    // A is based on B and B on A, so following basedon would never end by itself. The builder must
    // cut the chain, warn, and still apply A's own width of 5.
    Built cyclic(R"(<Window size="10,10">
      <Define name="A" basedon="B" width="5"/>
      <Define name="B" basedon="A" height="6"/>
      <Control name="c" define="A"/>
    </Window>)");
    ASSERT_TRUE(cyclic.ok);
    EXPECT_TRUE(cyclic.warned(L"样式继承过深"));
    EXPECT_EQ(cyclic.find<kit::CControlUI>(L"c")->GetFixedWidth(), 5);
}

TEST(Builder, LayoutResourcesAreFoundByNumberAndTypeXml)
{
    std::string xml = R"(<Window size="50,40"><Button name="fromres"/></Window>)";
    // The span covers the XML's characters without the closing zero, so the length has to come
    // from the span. The store is reached through one shared instance, which is why the test
    // removes its entry at the end.
    kit::ResourceStore::instance().add_copy(
        4242, L"xml", std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
    kit::CPaintManagerUI pm;
    kit::CDialogBuilder builder;
    std::wstring error;
    // This tree is not attached to the paint manager, so the test owns it and the unique_ptr
    // deletes it. Being declared after pm, it also goes before pm does.
    std::unique_ptr<kit::CControlUI> root(builder.Create(L"4242", kit::UILIB_RESOURCE, nullptr, &pm, error));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(pm.GetInitSize(), (kit::Size{50, 40}));

    // A number that was not added: the result is null and the error names it, which tells a
    // missing layout from a broken one.
    std::unique_ptr<kit::CControlUI> missing(builder.Create(L"4243", kit::UILIB_RESOURCE, nullptr, &pm, error));
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(error, L"找不到布局资源 4243");
    kit::ResourceStore::instance().remove(4242, L"XML");
}

} // namespace
