// The Windows program's own reading of the compiled catalog, against the
// C library's gettext reading the same file: the same translation for every
// message and the same plural form for every count.

#include "message_catalog.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <libintl.h>
#include <string>

namespace {

std::string polish_catalog_bytes() {
    std::ifstream file(RENUMBER_LOCALE_BUILD_DIR "/pl/LC_MESSAGES/renumber.mo", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

MessageCatalog catalog_of(const std::string &bytes) {
    MessageCatalog catalog;
    catalog.bytes = reinterpret_cast<const unsigned char *>(bytes.data());
    catalog.size = bytes.size();
    return catalog;
}

// The C library's Polish: LANGUAGE chooses it in any locale but "C".
class PolishGettext : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::setlocale(LC_ALL, "C.UTF-8"))
            GTEST_SKIP() << "this C library has no C.UTF-8 locale to read UTF-8 catalogs in";
        setenv("LANGUAGE", "pl", 1);
        bindtextdomain("renumber", RENUMBER_LOCALE_BUILD_DIR);
        bytes_ = polish_catalog_bytes();
        ASSERT_FALSE(bytes_.empty()) << "no catalog in " RENUMBER_LOCALE_BUILD_DIR;
    }
    void TearDown() override {
        unsetenv("LANGUAGE");
        std::setlocale(LC_ALL, "C");
    }
    std::string bytes_;
};

TEST_F(PolishGettext, EveryMessageReadsAsTheCLibraryReadsIt) {
    const MessageCatalog catalog = catalog_of(bytes_);
    const int count = catalog_message_count(catalog);
    ASSERT_GT(count, 50);
    int plural_messages = 0;
    for (int index = 1; index < count; ++index) {
        const char *message = catalog_message(catalog, index);
        ASSERT_NE(message, nullptr) << index;
        const CatalogTranslation found = find_translation(catalog, message);
        ASSERT_EQ(found.index, index) << message;
        const std::size_t one_length = std::strlen(message);
        const bool plural = found.length > std::strlen(found.text);
        if (!plural) {
            EXPECT_STREQ(found.text, dgettext("renumber", message));
            EXPECT_STRNE(found.text, message) << "not translated";
            continue;
        }
        ++plural_messages;
        // The English "many" form follows the "one" form in the catalog.
        const char *many = message + one_length + 1;
        for (unsigned long n = 0; n <= 1000; ++n) {
            const char *form = plural_form(found.text, found.length, polish_plural_form(n));
            ASSERT_NE(form, nullptr) << message << " for " << n;
            ASSERT_STREQ(form, dngettext("renumber", message, many, n)) << n;
        }
    }
    EXPECT_GT(plural_messages, 5);
    // A message the catalog does not have.
    EXPECT_EQ(find_translation(catalog, "renumber: no such message").index, -1);
}

TEST_F(PolishGettext, TheCatalogSaysThePluralRuleItIsReadWith) {
    const CatalogTranslation header = find_translation(catalog_of(bytes_), "");
    ASSERT_NE(header.text, nullptr);
    EXPECT_NE(std::strstr(header.text, "Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && "
                                       "n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\n"),
              nullptr)
        << header.text;
    // 1 ramka, 2 ramki, 5 ramek, 12 ramek, 22 ramki, 101 ramek, 112 ramek.
    const struct {
        unsigned long count;
        int form;
    } counts[] = {{0, 2},  {1, 0},  {2, 1},   {4, 1},   {5, 2},   {11, 2},  {12, 2},  {14, 2},
                  {21, 2}, {22, 1}, {101, 2}, {102, 1}, {112, 2}, {999, 2}, {1002, 1}};
    for (const auto &c : counts)
        EXPECT_EQ(polish_plural_form(c.count), c.form) << c.count;
}

// A catalog cut short or damaged anywhere gives no translation or one that
// lies within it, never a read past its end (the sanitizers' build checks).
TEST(MessageCatalog, ADamagedCatalogIsReadWithinItsBytes) {
    const std::string whole = polish_catalog_bytes();
    ASSERT_FALSE(whole.empty());
    const char *message = "renumber: unknown option: %s\n";
    ASSERT_GE(find_translation(catalog_of(whole), message).index, 0);
    const auto within = [](const std::string &bytes, const CatalogTranslation &found) {
        if (found.index < 0)
            return true;
        const char *begin = bytes.data();
        return found.text >= begin && found.text + found.length < begin + bytes.size() &&
               found.text[found.length] == '\0';
    };
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const std::string cut(whole.data(), size);
        std::string copy = cut; // its own allocation, so that a read past it shows
        const CatalogTranslation found = find_translation(catalog_of(copy), message);
        ASSERT_TRUE(within(copy, found)) << size;
    }
    for (std::size_t at = 0; at < 28; ++at) {
        std::string damaged = whole;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
        ASSERT_TRUE(within(damaged, find_translation(catalog_of(damaged), message))) << at;
        ASSERT_TRUE(within(damaged, find_translation(catalog_of(damaged), ""))) << at;
    }
    EXPECT_EQ(catalog_message_count(catalog_of(std::string("\x95\x04\x12\xde", 4))), 0);
}

} // namespace
