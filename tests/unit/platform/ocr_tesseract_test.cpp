// The Tesseract recogniser on real pictures, its engine pool, and the user's languages that
// choose among its languages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/pictures.h"
#include "fakes/text_picture.h"
#include "platform/ocr.h"
#include "platform/platform.h"

using namespace glimmora;
using platform::OcrResult;
namespace fs = std::filesystem;

namespace {

const char* const kSystemTessdata = "/usr/share/tesseract-ocr/5/tessdata";
const std::vector<std::string> kInvoice = {"Invoice", "12345", "total", "678.90"};

// Sets (or clears) an environment variable for one scope.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

using fakes::edit_distance;

// OCR may miss a character; a word counts as read when it is within one edit of the truth.
void expect_reads_invoice(const Res<OcrResult>& r, const char* what) {
    ASSERT_TRUE(r.ok()) << what << ": " << r.error().display();
    ASSERT_EQ(r.value().size(), 1u) << what;
    const auto& line = r.value()[0];
    ASSERT_EQ(line.size(), kInvoice.size()) << what;
    for (std::size_t i = 0; i < line.size(); ++i)
        EXPECT_LE(edit_distance(line[i].text, kInvoice[i]), 1u) << what << ": " << line[i].text;
}

RgbaImage invoice_picture() { return fakes::text_picture(700, 90, "Invoice 12345 total 678.90", 30); }

// A data folder of our own, to point TESSDATA_PREFIX at.
class TessdataDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/glimmora-tessdata-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // `name`.traineddata holding English data, whatever the name says.
    void link_english(const std::string& name) {
        fs::create_symlink(std::string(kSystemTessdata) + "/eng.traineddata", dir_ / (name + ".traineddata"));
    }
    fs::path dir_;
};

}  // namespace

TEST(TesseractOcr, ReadsRenderedTextWithWordBoxes) {
    auto engines = platform::make_tesseract_engines();
    auto eng = engines->start("eng");
    ASSERT_NE(eng, nullptr);
    const RgbaImage picture = invoice_picture();
    const auto r = eng->recognize(picture);
    expect_reads_invoice(r, "30 px");
    if (!r.ok() || r.value().empty()) return;

    // Boxes are left, top, width, height in the picture's pixels: the text starts at x = 20
    // and its words follow each other without overlapping.
    const auto& line = r.value()[0];
    EXPECT_NEAR(line[0].x, 20, 6);
    float previous_right = 0;
    for (const auto& w : line) {
        EXPECT_GT(w.width, 0) << w.text;
        EXPECT_GT(w.height, 10) << w.text;
        EXPECT_LT(w.height, 45) << w.text;
        EXPECT_GE(w.y, 10) << w.text;
        EXPECT_LE(w.y + w.height, static_cast<float>(picture.height)) << w.text;
        EXPECT_GE(w.x, previous_right) << w.text;
        previous_right = w.x + w.width;
    }
    EXPECT_LE(previous_right, static_cast<float>(picture.width));
}

// Tesseract's own refusals of tiny pictures are "no text", not failures.
TEST(TesseractOcr, PicturesWithoutTextGiveNoLines) {
    auto engines = platform::make_tesseract_engines();
    auto eng = engines->start("eng");
    ASSERT_NE(eng, nullptr);
    struct Case {
        const char* name;
        RgbaImage picture;
    } cases[] = {
        {"blank 400x100", fakes::filled(400, 100, 255, 255, 255)},
        {"white 5x5", fakes::filled(5, 5, 255, 255, 255)},
        {"black 5x5", fakes::filled(5, 5, 0, 0, 0)},
        {"a 1 px column", fakes::filled(1, 300, 0, 0, 0)},
        {"a 3 px strip of text", fakes::text_picture(300, 3, "Invoice", 30, 0)},
        {"empty", RgbaImage(0, 0)},
    };
    for (const auto& c : cases) {
        const auto r = eng->recognize(c.picture);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().display();
        EXPECT_THAT(r.value(), ::testing::IsEmpty()) << c.name;
    }
    // The instance is still good for a picture with text after them.
    expect_reads_invoice(eng->recognize(invoice_picture()), "after the empty ones");
}

TEST(TesseractOcr, PixelsThatDoNotMatchTheSizeAreAWindowsError) {
    auto eng = platform::make_tesseract_engines()->start("eng");
    ASSERT_NE(eng, nullptr);
    RgbaImage picture = fakes::filled(40, 40, 255, 255, 255);
    picture.pixels.resize(picture.pixels.size() - 4);
    const auto r = eng->recognize(picture);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, AppError::Kind::Windows);
    EXPECT_THAT(r.error().display(), ::testing::StartsWith("error de Windows: "));
}

TEST(TesseractOcr, ReportsTheMaximumDimension) {
    EXPECT_EQ(platform::make_tesseract_engines()->max_image_dimension(), 10000u);
}

TEST_F(TessdataDir, EachLanguageHasItsTag) {
    const std::pair<const char*, const char*> table[] = {
        {"eng", "en-US"}, {"spa", "es-ES"}, {"chi_sim", "zh-Hans-CN"},
        {"chi_tra", "zh-Hant-TW"}, {"jpn", "ja"}, {"kor", "ko"},
    };
    for (const auto& [language, tag] : table) link_english(language);
    EnvVar prefix("TESSDATA_PREFIX", dir_.c_str());
    auto engines = platform::make_tesseract_engines();
    for (const auto& [language, tag] : table) {
        auto e = engines->start(language);
        ASSERT_NE(e, nullptr) << language;
        EXPECT_EQ(e->language_tag(), tag) << language;
    }
}

// The data folder is TESSDATA_PREFIX's when set: a language installed only in the system
// folder is missing there, and a broken model does not start.
TEST_F(TessdataDir, StartsOnlyLanguagesWhoseDataIsThere) {
    link_english("eng");
    std::ofstream(dir_ / "chi_sim.traineddata") << "not a model";
    fs::create_directory(dir_ / "kor.traineddata");
    EnvVar prefix("TESSDATA_PREFIX", dir_.c_str());
    auto engines = platform::make_tesseract_engines();
    auto eng = engines->start("eng");
    ASSERT_NE(eng, nullptr);
    expect_reads_invoice(eng->recognize(invoice_picture()), "eng from TESSDATA_PREFIX");
    // Tesseract would tell stderr about the broken model; its diagnostics are silenced.
    ::testing::internal::CaptureStderr();
    for (const char* language : {"spa", "chi_sim", "kor", "xxx", "", "eng+spa"})
        EXPECT_EQ(engines->start(language), nullptr) << language;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(TesseractOcr, MissingLanguageGivesNoEngine) {
    EnvVar prefix("TESSDATA_PREFIX", nullptr);
    EXPECT_EQ(platform::make_tesseract_engines()->start("xxx"), nullptr);
}

TEST(TesseractOcr, TwoEnginesOfOneLanguageReadAtOnce) {
    auto engines = platform::make_tesseract_engines();
    auto a = engines->start("eng");
    auto b = engines->start("eng");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a.get(), b.get());
    const RgbaImage picture = invoice_picture();
    std::promise<void> go;
    std::shared_future<void> ready = go.get_future().share();
    auto run = [&](platform::OcrEngine* e) {
        ready.wait();
        return e->recognize(picture);
    };
    auto ra = std::async(std::launch::async, run, a.get());
    auto rb = std::async(std::launch::async, run, b.get());
    go.set_value();
    expect_reads_invoice(ra.get(), "first");
    expect_reads_invoice(rb.get(), "second");
}

// An engine handed back is lent again rather than started anew, and one handed back after the
// engines set is gone is simply ended.
TEST(TesseractOcr, GivenBackEnginesAreLentAgain) {
    auto engines = platform::make_tesseract_engines();
    std::set<platform::OcrEngine*> first;
    {
        auto a = engines->start("eng");
        auto b = engines->start("eng");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        first = {a.get(), b.get()};
    }
    auto c = engines->start("eng");
    auto d = engines->start("eng");
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ((std::set<platform::OcrEngine*>{c.get(), d.get()}), first);

    engines.reset();
    d.reset();
    expect_reads_invoice(c->recognize(invoice_picture()), "outliving its engines set");
}

TEST(TesseractOcr, InstalledEnginesAreTheOnesInForce) {
    auto mine = platform::make_tesseract_engines();
    platform::install_ocr_engines(mine);
    EXPECT_EQ(&platform::ocr_engines(), mine.get());
}

TEST(LinuxUserLanguages, LanguageEntriesThenTheLocale) {
    struct Case {
        const char* name;
        const char* language;
        const char* lang;
        std::vector<std::string> want;
    } cases[] = {
        {"LANGUAGE then LANG", "fr:es", "es_MX.UTF-8", {"fr", "es", "es_MX.UTF-8"}},
        {"LANG only", nullptr, "zh_TW.UTF-8", {"zh_TW.UTF-8"}},
        {"C", nullptr, "C", {}},
        {"C.UTF-8 and POSIX", "POSIX", "C.UTF-8", {}},
        {"empties and repeats", ":de_DE::de_DE:C:", "de_DE", {"de_DE"}},
        {"nothing set", nullptr, nullptr, {}},
    };
    EnvVar lc_all("LC_ALL", nullptr), lc_messages("LC_MESSAGES", nullptr);
    auto p = platform::make_linux_platform();
    for (const auto& c : cases) {
        EnvVar language("LANGUAGE", c.language), lang("LANG", c.lang);
        EXPECT_EQ(p->user_languages(), c.want) << c.name;
    }
}
