/*
 * Measures how well the search index ranks the page that answers a question. There are three
 * documents, each made of facts paired with a differently worded question and a pool of same-field
 * filler sentences. pagesOf buries each fact in its own page of filler. Every document is chunked
 * and stored under its id in one index. Each question is then searched in its own document only,
 * counting whether the fact's page is among the first three hits and whether it comes first.
 */
#include "standin/chunker.h"
#include "standin/search_index.h"
#include "support/temp_folder.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstdio>

namespace kelvora::standin {
namespace {

// One fact of a document, and a question it answers, worded differently.
struct Fact {
    const char* fact;
    const char* question;
};

struct Document {
    const char* id;
    QList<Fact> facts;
    // Filler is drawn at random with repeats, sixty sentences to a page, so pages of one document
    // share most of their words.
    QStringList filler;   // sentences of the same field that answer nothing
};

// The documents hold 17, 17 and 16 facts, the 50 questions the test asserts, and ten filler
// sentences each.
QList<Document> documents()
{
    return {
        {"file_formulas",
         {{"桂枝汤由桂枝、芍药、甘草、生姜、大枣组成，主治太阳中风表虚证。", "桂枝汤的组成有哪些药？"},
          {"麻黄汤以麻黄为君药，发汗解表，宣肺平喘。", "麻黄汤的君药是什么？"},
          {"小柴胡汤和解少阳，是治疗往来寒热的代表方。", "往来寒热用什么方和解少阳？"},
          {"四君子汤由人参、白术、茯苓、炙甘草组成，是补气的基础方。", "补气的基础方四君子汤包括哪些药物？"},
          {"四物汤以熟地、当归、白芍、川芎组成，为补血调经的常用方。", "补血调经常用的四物汤用哪四味药？"},
          {"六味地黄丸滋补肝肾之阴，由钱乙从金匮肾气丸化裁而来。", "六味地黄丸是谁化裁而来的？"},
          {"银翘散出自吴鞠通的温病条辨，辛凉透表，清热解毒。", "银翘散出自哪部书？"},
          {"藿香正气散解表化湿，理气和中，常用于夏季感冒吐泻。", "夏天感冒又吐又泻可以用什么方？"},
          {"补中益气汤为李东垣所创，升阳举陷，治疗中气下陷。", "治疗中气下陷、升阳举陷的方子是谁创立的？"},
          {"逍遥散疏肝解郁，养血健脾，主治肝郁血虚脾弱证。", "肝郁血虚脾弱应当选用哪个方剂？"},
          {"血府逐瘀汤出自王清任的医林改错，活血化瘀，行气止痛。", "王清任在医林改错中创制了哪个活血方？"},
          {"归脾汤益气补血，健脾养心，治心脾两虚之心悸失眠。", "心脾两虚引起心悸失眠怎么治？"},
          {"白虎汤由石膏、知母、甘草、粳米组成，清气分大热。", "白虎汤里有哪些药，能清什么热？"},
          {"大承气汤峻下热结，用于阳明腑实证的大便秘结。", "阳明腑实大便不通用什么泻下？"},
          {"玉屏风散由黄芪、白术、防风组成，益气固表止汗。", "玉屏风散可以止汗吗，由什么组成？"},
          {"半夏泻心汤寒热平调，消痞散结，治心下痞满。", "心下痞满该用哪个泻心汤？"},
          {"独活寄生汤祛风湿，止痹痛，益肝肾，补气血，用于腰膝冷痛。", "腰膝冷痛的痹证选哪个方子？"}},
         {"方剂学讲究君臣佐使的配伍关系。", "临床应用时需要根据病人的体质加减用药。", "煎药时一般先用冷水浸泡半小时。",
          "古代医家重视辨证论治，不拘泥于一方一药。", "服药期间宜清淡饮食，忌食生冷油腻。",
          "同一味药在不同方剂中所起的作用并不相同。", "剂量的轻重往往决定了方剂的功效方向。",
          "后世医家在前人经验的基础上不断发展创新。", "学习方剂要熟记组成、功用、主治和方解。",
          "药材的产地和炮制方法也会影响疗效。"}},
        {"file_history",
         {{"秦始皇统一六国后推行郡县制，并统一文字、货币和度量衡。", "秦始皇统一后在地方推行什么制度？"},
          {"汉武帝采纳董仲舒的建议，罢黜百家，独尊儒术。", "独尊儒术是谁向汉武帝建议的？"},
          {"张骞两次出使西域，开辟了通往中亚的丝绸之路。", "谁出使西域开辟了丝绸之路？"},
          {"蔡伦改进造纸术，用树皮、麻头、破布和旧渔网造纸。", "蔡伦造纸使用了哪些原料？"},
          {"隋朝开凿大运河，以洛阳为中心，北抵涿郡，南达余杭。", "隋朝大运河以哪里为中心？"},
          {"唐太宗李世民在位期间出现了贞观之治，他善于纳谏，重用魏征。", "贞观之治时期唐太宗重用了哪位敢于直谏的大臣？"},
          {"玄奘西行天竺取经，回国后口述写成大唐西域记。", "大唐西域记是谁口述的？"},
          {"北宋毕昇发明了活字印刷术，使用胶泥制成的活字。", "活字印刷术的活字是用什么材料做的？"},
          {"王安石变法推行青苗法、募役法和保甲法，意在富国强兵。", "王安石变法包括哪些新法？"},
          {"元朝设立行省制度，中书省直辖京畿地区。", "元朝在地方上实行什么行政制度？"},
          {"郑和七下西洋，船队最远到达非洲东海岸和红海沿岸。", "郑和的船队最远到了哪里？"},
          {"明朝迁都北京后修建紫禁城，永乐十八年基本建成。", "紫禁城在哪一年基本建成？"},
          {"康熙帝平定三藩之乱，收复台湾，并与沙俄签订尼布楚条约。", "尼布楚条约是哪位皇帝与沙俄签订的？"},
          {"鸦片战争后清政府被迫签订南京条约，割让香港岛。", "南京条约割让了哪里？"},
          {"洋务运动以自强求富为口号，创办了江南制造总局。", "洋务运动创办了哪些军事工业？"},
          {"戊戌变法持续约一百天，又称百日维新，由康有为、梁启超推动。", "百日维新是由谁推动的？"},
          {"辛亥革命推翻了清朝统治，结束了两千多年的君主专制制度。", "哪场革命结束了君主专制制度？"}},
         {"史学家通过文献与考古相互印证来研究过去。", "古代王朝的兴衰往往与土地和赋税制度有关。",
          "地方官员的选拔方式在不同朝代有很大变化。", "边疆民族与中原王朝之间既有冲突也有交流。",
          "城市的繁荣带动了手工业和商业的发展。", "史书的编纂体例主要有纪传体和编年体两种。",
          "农民起义常常发生在王朝统治的后期。", "文化典籍的保存依赖于历代的抄写与刊刻。",
          "对外交往促进了物产、技术与思想的传播。", "每一次制度改革都会触动一部分人的利益。"}},
        {"file_garden",
         {{"月季喜欢阳光充足的环境，每天至少需要六小时直射光才能多开花。", "月季每天需要多少小时光照？"},
          {"绿萝耐阴，适合放在室内散射光处，土壤见干见湿即可浇水。", "绿萝放在哪里养，怎么浇水？"},
          {"多肉植物怕积水，盆土应选用颗粒多、透气性好的配土。", "多肉植物应该用什么样的土？"},
          {"兰花的根是肉质气生根，栽培时常用树皮、水苔等疏松植料。", "种兰花用什么植料？"},
          {"茉莉花喜酸性土壤，可以定期浇灌矾肥水防止叶片发黄。", "茉莉花叶子发黄可以浇什么？"},
          {"番茄需要搭架支撑，并及时打掉侧枝以集中养分结果。", "种番茄为什么要打侧枝？"},
          {"蓝莓要求土壤的酸碱度在四点五到五点五之间。", "蓝莓适合多少的土壤酸碱度？"},
          {"薄荷繁殖力很强，剪取枝条插入水中一周左右就能生根。", "薄荷扦插多久能生根？"},
          {"君子兰怕强光直射，夏季需要遮阴，冬季温度不宜低于十度。", "君子兰冬天最低温度要保持多少？"},
          {"郁金香种球需要经过低温春化，秋季种植，来年春天开花。", "郁金香什么季节种下种球？"},
          {"仙人掌一个月浇一次水即可，冬季休眠期几乎不需要浇水。", "仙人掌多久浇一次水？"},
          {"栀子花开花后要及时修剪残花，并追施一次磷钾肥。", "栀子花开完花以后要施什么肥？"},
          {"发财树浇水过多容易烂根，树干发软是根部腐烂的信号。", "发财树树干变软说明什么问题？"},
          {"草莓通过匍匐茎繁殖，把茎上的小苗压入土中即可长成新株。", "草莓怎样用匍匐茎繁殖新苗？"},
          {"杜鹃花的根系细弱，施肥要薄肥勤施，忌浓肥。", "杜鹃花施肥要注意什么？"},
          {"葡萄冬季修剪时要保留健壮的结果母枝，剪去细弱枝条。", "葡萄冬剪应该保留什么枝？"}},
         {"家庭种植首先要了解植物原产地的气候特点。", "浇水的频率应随季节和温度的变化而调整。",
          "换盆最好选择在植物休眠结束、生长开始之前。", "病虫害的防治以预防为主，保持通风很重要。",
          "施肥前应先确认盆土是否湿润，避免烧根。", "阳台的朝向决定了一天中可以获得的光照时长。",
          "新买回来的植物需要一段时间适应环境。", "修剪可以促进分枝，使株型更加丰满。",
          "有机肥需要充分腐熟后才能使用。", "观察叶片的颜色和状态可以判断植物是否健康。"}},
    };
}

// One page per fact: the fact among about 1,200 characters of filler of the
// same field, so every page is one chunk and shares most of its words with
// the others.
QList<ParsedPage> pagesOf(const Document& doc)
{
    // The generator is made anew with a fixed seed on each call, so every document draws the same
    // sequence of fact positions and filler picks, and its pages are the same on every run.
    QRandomGenerator random(20261216);
    QList<ParsedPage> pages;
    for (qsizetype i = 0; i < doc.facts.size(); ++i) {
        QString text;
        // A position from 0 to 59 always falls within the loop, so each page holds its fact
        // exactly once, just before the filler of that slot.
        const int factAt = static_cast<int>(random.bounded(60));
        for (int s = 0; s < 60; ++s) {
            if (s == factAt) text += QString::fromUtf8(doc.facts[i].fact);
            text += doc.filler[static_cast<qsizetype>(random.bounded(static_cast<int>(doc.filler.size())))];
            // A line break after every sixth sentence gives a page ten lines, like the wrapped
            // lines of a printed page.
            if (s % 6 == 5) text += QLatin1Char('\n');
        }
        // Page number i is the fact's index, which is what a hit's pages are compared with.
        pages.append(ParsedPage{static_cast<int>(i), text});
    }
    return pages;
}

// 50 questions over 3 documents, each searched in its own document as the
// app does: the page holding the answer must be among the first three hits
// for at least 48 of them and first for at least 45 (reached: 50 and 50).
TEST(RetrievalQuality, TheAnsweringChunkIsFirstForNineInTenQuestions)
{
    test::TempFolder folder;
    SearchIndex index(folder.file(QStringLiteral("index")));
    const QString kb = QStringLiteral("kb-quality");
    int questions = 0;
    int found = 0;
    int first = 0;
    for (const Document& doc : documents()) {
        const QList<Chunk> chunks = chunkPages(pagesOf(doc), 1600, 160);
        // Each page must stay one chunk, because a hit counts only when its pages are exactly the
        // fact's single page.
        ASSERT_EQ(chunks.size(), doc.facts.size());
        // All documents are stored before any question, so each search runs with the others
        // present in the same knowledge base and must be kept to its own by the document filter.
        index.replaceDocument(kb, QString::fromUtf8(doc.id), chunks);
    }
    for (const Document& doc : documents()) {
        for (qsizetype i = 0; i < doc.facts.size(); ++i) {
            ++questions;
            const QList<SearchIndex::Hit> hits =
                index.search(kb, {QString::fromUtf8(doc.id)}, QString::fromUtf8(doc.facts[i].question), 3);
            for (qsizetype rank = 0; rank < hits.size(); ++rank) {
                // Every returned hit must belong to the document searched, whatever its rank.
                EXPECT_EQ(hits[rank].docId, QString::fromUtf8(doc.id));
                // The break makes found and first count questions, not hits.
                if (hits[rank].pages == QList<int>{static_cast<int>(i)}) {
                    ++found;
                    if (rank == 0) ++first;
                    break;
                }
            }
            // Reports each question whose fact page is not the first hit, including a search that
            // returned nothing.
            if (hits.isEmpty() || hits.first().pages != QList<int>{static_cast<int>(i)}) {
                std::printf("  not first: %s\n", doc.facts[i].question);
            }
        }
    }
    ASSERT_EQ(questions, 50);
    std::printf("retrieval quality: right chunk in the top 3 for %d of %d questions (%.0f %%), first for %d\n", found,
                questions, 100.0 * found / questions, first);
    // The thresholds are a little below the 50 and 50 reached, leaving room for small changes in
    // ranking.
    EXPECT_GE(found, 48);
    EXPECT_GE(first, 45);
}

} // namespace
} // namespace kelvora::standin
