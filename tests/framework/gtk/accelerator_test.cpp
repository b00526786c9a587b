// Menu accelerators in "CmdOrCtrl+Shift+V" form become GTK accelerators, or a clear error.
#include <framework/gtk/gtk_accelerator.hpp>

#include <gtest/gtest.h>

namespace {

// One conversion case; `expected` is the exact GTK accelerator text.
struct Case {
    const char* input;
    const char* expected; // nullptr: refused
};

TEST(Accelerator, ConvertsTheMenuForms) {
    // CmdOrCtrl becomes <Primary> and Ctrl <Control>. Punctuation becomes key names, letters are
    // lowercased and function keys uppercased. Modifier names ignore case, and a repeated modifier
    // is written once, in the order first given.
    const Case cases[] = {
        {"CmdOrCtrl+Shift+V", "<Primary><Shift>v"},
        {"CmdOrCtrl+,", "<Primary>comma"},
        {"Alt+CmdOrCtrl+I", "<Alt><Primary>i"},
        {"CmdOrCtrl+=", "<Primary>equal"},
        {"CmdOrCtrl+-", "<Primary>minus"},
        {"CmdOrCtrl+0", "<Primary>0"},
        {"CmdOrCtrl++", "<Primary>plus"},
        {"CmdOrCtrl+Plus", "<Primary>plus"},
        {"Ctrl+Q", "<Control>q"},
        {"F11", "F11"},
        {"shift+f5", "<Shift>F5"},
        {"CmdOrCtrl+Shift+Shift+K", "<Primary><Shift>k"},
        {"Super+Escape", "<Super>Escape"},
    };
    for (const Case& c : cases) {
        auto converted = fw::gtk::to_gtk_accelerator(c.input);
        ASSERT_TRUE(converted.has_value()) << c.input << ": " << converted.error();
        EXPECT_EQ(*converted, c.expected) << c.input;
    }
}

TEST(Accelerator, RefusesWhatItCannotRead) {
    for (const char* input :
         {"", "CmdOrCtrl+", "Hyper+K", "CmdOrCtrl+Shift", "CmdOrCtrl+F25", "Ctrl+ÄÖ"}) {
        auto converted = fw::gtk::to_gtk_accelerator(input);
        ASSERT_FALSE(converted.has_value()) << input << " gave " << *converted;
        // Every kind of refusal gives the same message, quoting the input exactly.
        EXPECT_EQ(converted.error(), std::string("invalid accelerator `") + input + "`");
    }
}

} // namespace
