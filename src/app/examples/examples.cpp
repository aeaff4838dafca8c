#include "app/examples/examples.h"

#include <chrono>

#include "texts/i18n.h"

namespace vestral_desktop::app::examples {

namespace {

using SV = std::string_view;

constexpr SV IMAGE_ZH[] = {
    "一家街角咖啡店的木质招牌，上面写着「晨光咖啡」四个大字，暖色调照片",
    "雨后的江南小巷，青石板路反着光，远处有一把红色油纸伞",
    "一只橘猫趴在洒满阳光的窗台上打盹，胶片质感",
    "雪山脚下的小木屋，烟囱冒着炊烟，夜空里满是星星",
    "水彩风格的一篮新鲜草莓，白色背景",
    "未来城市的空中花园，高楼之间架着绿色的步行桥",
    "一本摊开的旧书，书页上放着一副圆框眼镜和一杯热茶",
    "秋天的银杏大道，金黄的落叶铺满地面，一位老人在散步",
    "海边灯塔在黄昏中亮起灯光，海浪拍打礁石",
    "扁平插画风格的城市天际线，蓝色和橙色配色",
    "一碗热气腾腾的牛肉面，上面撒着葱花，俯拍",
};
constexpr SV IMAGE_EN[] = {
    "A red bicycle leaning against a stone wall in a quiet old town street, morning sun",
    "A cozy reading nook by a rainy window, warm lamp light, watercolor style",
    "A golden retriever puppy running through a field of sunflowers",
    "A lighthouse on a rocky cliff at dusk, waves crashing below",
    "A bowl of fresh ramen with a soft-boiled egg, top-down photo",
    "A tiny cabin in a snowy forest under the northern lights",
    "A flat illustration of a city skyline in blue and orange",
    "An old wooden desk with a typewriter and a cup of coffee, film grain",
    "A hot air balloon floating over green hills at sunrise",
};
constexpr SV VIDEO_ZH[] = {
    "清晨的海边，一只白鹭掠过水面，浪声轻轻",       "城市夜景延时摄影，车流像光带一样穿过街道",
    "一片麦田在微风中起伏，远处的风车慢慢转动",     "一杯咖啡里倒入牛奶，奶泡缓缓散开，特写慢镜头",
    "山间小溪流过长满青苔的石头，阳光透过树叶洒下",
};
constexpr SV VIDEO_EN[] = {
    "A small sailboat gliding across a calm lake at sunrise, gentle ripples on the water, birds "
    "flying over distant hills, soft ambient sound of wind and water",
    "Time-lapse of a city street at night, car lights streaking past tall buildings, light rain on "
    "the pavement",
};
constexpr SV TRANSLATE_ZH[] = {
    "今天天气很好，我们下午去公园散步吧。",
    "请在周五之前把报告发给我，谢谢。",
    "这家餐厅的菜很好吃，就是排队的人太多了。",
    "我下周要去上海出差，大概待三天。",
    "会议改到明天上午十点，地点不变。",
    "这本书讲的是一个普通人如何改变自己的故事。",
    "请问附近有地铁站吗？",
    "我们的产品支持离线使用，数据不会离开你的电脑。",
    "春节期间快递可能会延迟几天送达。",
    "他每天早上六点起床跑步，已经坚持了三年。",
    "如果明天下雨，运动会就推迟到下周举行。",
    "感谢你的耐心等待，问题已经解决了。",
};
constexpr SV TRANSLATE_EN[] = {
    "The weather is lovely today. Let's take a walk in the park this afternoon.",
    "Please send me the report by Friday. Thank you.",
    "The food at this restaurant is great, but the line is always too long.",
    "I'm going on a business trip to Shanghai next week for about three days.",
    "The meeting has been moved to 10 a.m. tomorrow; the room stays the same.",
    "This book tells the story of an ordinary person who changes his life.",
    "Excuse me, is there a subway station nearby?",
    "Our app works offline, and your data never leaves your computer.",
    "Deliveries may take a few extra days during the holidays.",
    "He gets up at six every morning to go running and has kept it up for three years.",
    "If it rains tomorrow, the sports day will be postponed until next week.",
    "Thanks for your patience — the issue has been fixed.",
};
constexpr SV CHAT_ZH[] = {
    "帮我想三个周末在家就能做的放松活动",
    "用简单的话解释一下什么是复利",
    "给我写一封请假一天的邮件，语气礼貌一点",
    "推荐几本适合睡前读的小说",
    "怎么做一道简单的番茄炒蛋？",
    "帮我把这周的待办事项排个优先级：写报告、买菜、健身、回邮件",
    "给一个刚开始学编程的人一些建议",
    "用三句话介绍一下太阳系",
};
constexpr SV CHAT_EN[] = {
    "Suggest three relaxing things I can do at home this weekend",
    "Explain compound interest in simple words",
    "Write a polite email asking for a day off",
    "Recommend a few novels that are good to read before bed",
    "How do I make a simple tomato and egg stir-fry?",
    "Help me prioritise this week: write a report, buy groceries, work out, answer emails",
    "Give some advice to someone who just started learning to code",
    "Describe the solar system in three sentences",
    "What are some good questions to ask at the end of a job interview?",
};
constexpr SV VISION_ZH[] = {
    "这张图里有什么？用一句话描述",
    "图里的文字写的是什么？",
    "这张照片是在什么季节拍的？为什么？",
    "图中有几个人？他们在做什么？",
    "帮我看看这道菜可能是怎么做的",
    "这张图表说明了什么趋势？",
    "这是什么植物？怎么养护？",
    "给这张照片起一个标题",
    "图里的东西摆放有什么可以改进的地方？",
};
constexpr SV VISION_EN[] = {
    "What's in this picture? Describe it in one sentence",
    "What does the text in this image say?",
    "What season was this photo taken in, and why do you think so?",
    "How many people are in the picture, and what are they doing?",
    "What trend does this chart show?",
    "What plant is this, and how should I care for it?",
    "Suggest a title for this photo",
    "How could the items in this picture be arranged better?",
};
constexpr SV SEARCH_ZH[] = {
    "绿萝多久浇一次水",         "去年的年度总结里提到了哪些目标", "合同里关于违约金的条款",
    "项目的上线时间是什么时候", "会议纪要里谁负责测试",           "报销需要哪些材料",
    "产品说明书里的保修期",     "读书笔记中关于习惯养成的内容",   "旅行计划里订的是哪家酒店",
    "家里路由器的管理地址",
};
constexpr SV SEARCH_EN[] = {
    "How often should I water a pothos",
    "Which goals were listed in last year's review",
    "The late-payment clause in the contract",
    "When is the project launch date",
    "Who is responsible for testing in the meeting notes",
    "What documents are needed for an expense claim",
    "The warranty period in the product manual",
    "Notes about building habits",
    "Which hotel was booked in the travel plan",
    "The admin address of the home router",
};
constexpr SV TTS_ZH[] = {
    "春天的早晨，阳光透过窗帘洒进房间，楼下传来几声鸟叫。",
    "各位旅客，开往北京的列车即将进站，请在黄线以外排队等候。",
    "欢迎收听今天的节目，我们聊一聊如何养成早睡的习惯。",
    "很久很久以前，在一座大山里，住着一位会讲故事的老人。",
    "今天的天气晴转多云，最高气温二十六度，适合出门散步。",
    "感谢您的来电，我们会在二十四小时内给您回复。",
    "生活不是等待风暴过去，而是学会在雨中跳舞。",
    "下一站是人民广场，请从左侧车门下车。",
    "晚安，愿你今晚有个好梦。",
    "这道菜的关键，是要先把锅烧热，再倒油。",
};
constexpr SV TTS_EN[] = {
    "On a spring morning, sunlight spills through the curtains and birds sing outside.",
    "Attention passengers: the train to Boston is now arriving on platform two.",
    "Welcome to today's show, where we talk about building better sleep habits.",
    "Once upon a time, an old storyteller lived high up in the mountains.",
    "Today will be sunny with a few clouds and a high of seventy-eight degrees.",
    "Thank you for calling. We will get back to you within twenty-four hours.",
    "The next stop is Central Station. Please mind the gap.",
    "Good night, and sweet dreams.",
    "The secret to this dish is heating the pan before you add the oil.",
};
constexpr SV SCIENCE_ZH[] = {
    "证明根号 2 是无理数，并说明每一步用到了什么",
    "为什么天空是蓝色的？用散射的原理解释",
    "求函数 f(x) = x³ − 3x 的极值点",
    "解释一下光合作用中光反应和暗反应的区别",
    "一个球从 20 米高处自由落下，落地时速度是多少？",
};
constexpr SV SCIENCE_EN[] = {
    "Prove that the square root of 2 is irrational, and say what each step relies on",
    "Why is the sky blue? Explain it with light scattering",
    "Find the extreme points of f(x) = x³ − 3x",
    "Explain the difference between the light and dark reactions of photosynthesis",
    "A ball falls freely from 20 m. How fast is it going when it hits the ground?",
};

struct Lists {
  std::span<const SV> zh;
  std::span<const SV> en;
};
constexpr Lists LISTS[KINDS] = {
    {IMAGE_ZH, IMAGE_EN}, {VIDEO_ZH, VIDEO_EN},     {TRANSLATE_ZH, TRANSLATE_EN},
    {CHAT_ZH, CHAT_EN},   {VISION_ZH, VISION_EN},   {SEARCH_ZH, SEARCH_EN},
    {TTS_ZH, TTS_EN},     {SCIENCE_ZH, SCIENCE_EN},
};

// Music groups: style prompt; lyrics ("[verse]", three lines, "[chorus]", two lines).
constexpr SV MUSIC_ZH_1[] = {
    "轻快的流行，吉他，鼓，女声，温暖",
    "[verse]\n清晨的风吹过街角\n咖啡的香味刚刚好\n我把昨天轻轻放下\n[chorus]\n"
    "阳光落在你的肩上\n今天也要好好生长"};
constexpr SV MUSIC_ZH_2[] = {
    "民谣，木吉他，口琴，男声，安静",
    "[verse]\n老家的院子有棵树\n夏天的蝉声停不住\n妈妈在灶台边忙碌\n[chorus]\n"
    "走了很远的路\n还记得回家的路"};
constexpr SV MUSIC_EN_1[] = {
    "upbeat pop, piano, drums, male vocals, bright",
    "[verse]\nWoke up early, sun is on the floor\nCoffee's brewing, someone's at the door\n"
    "Every little thing feels new today\n[chorus]\nLet it shine, let it shine\n"
    "Everything is gonna be fine"};
constexpr SV MUSIC_EN_2[] = {
    "acoustic folk, guitar, harmonica, female vocals, warm",
    "[verse]\nDown the river where the willows grow\nAn old wooden boat is rocking slow\n"
    "I can hear the evening calling home\n[chorus]\nCarry me back, carry me back\n"
    "Down the old dirt track"};
constexpr SV MUSIC_EN_3[] = {
    "lo-fi hip hop, mellow keys, vinyl crackle, chill",
    "[verse]\nRain on the window, lights down low\nPages turning, taking it slow\n"
    "Nothing to chase and nowhere to go\n[chorus]\nJust breathe in, just breathe out\n"
    "That's what tonight is all about"};
constexpr SV MUSIC_EN_4[] = {
    "energetic rock, electric guitar, bass, drums, male vocals",
    "[verse]\nEngines roaring on the open road\nLeaving behind every heavy load\n"
    "Highway signs are flashing by\n[chorus]\nWe're running wild, we're running free\n"
    "Nothing's gonna stop you and me"};
constexpr SV MUSIC_EN_5[] = {
    "dreamy synthpop, soft pads, female vocals, nostalgic",
    "[verse]\nNeon glowing on a summer night\nCity humming in the fading light\n"
    "Your hand in mine and the stars in sight\n[chorus]\nStay with me till the morning comes\n"
    "Dancing slow to the distant drums"};

// Decision groups: situation; question; options, one per line.
constexpr SV DECISION_ZH[][3] = {
    {"这个周末想去爬山，天气预报说周六有雷阵雨，周日晴转多云。", "哪天去更合适？", "周六\n周日"},
    {"我有两份工作邀请：一份离家近但工资低一些，另一份工资高但通勤要一个半小时。",
     "应该接受哪一份？", "离家近的\n工资高的"},
    {"家里想养一只宠物，平时白天都在上班，周末有空。", "养什么更合适？", "猫\n狗\n鱼"},
    {"手机用了四年，电池不太耐用了，但其他功能都正常。", "该怎么办？", "换电池\n换新手机"},
    {"下个月有一个长假，预算有限，想出去放松一下。", "去哪里比较好？", "周边小城\n海边\n在家休息"},
    {"晚上想学点新东西，每周大概有五个小时。", "学什么更值得？", "英语\n编程\n乐器"},
    {"朋友约我周六聚餐，但我那天本来打算加班赶项目。", "怎么安排？", "去聚餐\n加班\n改约时间"},
    {"想开始锻炼身体，家附近有健身房，也有一个公园。", "选哪种方式？", "办健身卡\n公园跑步"},
    {"孩子想报一个兴趣班，他喜欢画画，也喜欢踢球。", "报哪个班？", "美术班\n足球班"},
};
constexpr SV DECISION_EN[][3] = {
    {"I want to go hiking this weekend. The forecast says thunderstorms on Saturday and sunny to "
     "partly cloudy on Sunday.",
     "Which day is better?", "Saturday\nSunday"},
    {"I have two job offers: one is close to home but pays less, the other pays more but means a "
     "90-minute commute.",
     "Which one should I take?", "The one close to home\nThe better-paid one"},
    {"We'd like a pet. We work during the day and are free on weekends.",
     "Which pet suits us best?", "A cat\nA dog\nFish"},
    {"My phone is four years old. The battery drains fast, but everything else works.",
     "What should I do?", "Replace the battery\nBuy a new phone"},
    {"I have a long holiday next month and a small budget, and I want to relax.",
     "Where should I go?", "A nearby small town\nThe beach\nStay home"},
    {"I have about five free hours a week in the evenings to learn something new.",
     "What is most worth learning?", "A language\nProgramming\nAn instrument"},
    {"A friend invited me to dinner on Saturday, but I planned to work on a deadline that day.",
     "How should I handle it?", "Go to dinner\nWork\nReschedule"},
};

template <size_t N, size_t M>
constexpr std::array<std::span<const SV>, N> rows_of(const SV (&groups)[N][M]) {
  std::array<std::span<const SV>, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = groups[i];
  return out;
}

const std::array<std::span<const SV>, 2> MUSIC_ZH{MUSIC_ZH_1, MUSIC_ZH_2};
const std::array<std::span<const SV>, 5> MUSIC_EN{MUSIC_EN_1, MUSIC_EN_2, MUSIC_EN_3, MUSIC_EN_4,
                                                  MUSIC_EN_5};
const auto DECISION_ZH_ROWS = rows_of(DECISION_ZH);
const auto DECISION_EN_ROWS = rows_of(DECISION_EN);

std::optional<size_t> index_of(std::span<const SV> entries, std::string_view text) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i] == text) return i;
  return std::nullopt;
}

std::optional<size_t> stored(const std::atomic<uint64_t>& last) {
  const uint64_t v = last.load();
  if (v == 0) return std::nullopt;
  return size_t(v - 1);
}

}  // namespace

std::span<const SV> list(uint8_t kind, bool english) {
  if (kind >= KINDS) return {};
  return english ? LISTS[kind].en : LISTS[kind].zh;
}

std::span<const std::span<const SV>> group_list(uint8_t group_kind, bool english) {
  if (group_kind == MUSIC)
    return english ? std::span<const std::span<const SV>>(MUSIC_EN)
                   : std::span<const std::span<const SV>>(MUSIC_ZH);
  if (group_kind == DECISION)
    return english ? std::span<const std::span<const SV>>(DECISION_EN_ROWS)
                   : std::span<const std::span<const SV>>(DECISION_ZH_ROWS);
  return {};
}

uint64_t clock_value() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns > 0 ? uint64_t(ns) : 0;
}

size_t next_index(uint64_t clock, size_t length, std::optional<size_t> avoid) {
  if (length == 0) return 0;
  // A one-entry list has nothing else to offer (and n − 1 would be a division by zero).
  if (avoid && *avoid < length && length > 1) {
    const size_t r = size_t(clock % (length - 1));
    return r >= *avoid ? r + 1 : r;
  }
  return size_t(clock % length);
}

std::optional<std::string> next_example(uint8_t kind, bool english, std::string_view current) {
  const auto entries = list(kind, english);
  if (entries.empty()) return std::nullopt;
  std::optional<size_t> avoid = index_of(entries, current);
  if (!avoid) avoid = stored(LAST[kind]);
  const size_t r = next_index(clock_value(), entries.size(), avoid);
  LAST[kind] = r + 1;
  return std::string(entries[r]);
}

std::vector<std::string> next_group(uint8_t group_kind, bool english, std::string_view first) {
  const auto all = group_list(group_kind, english);
  if (all.empty()) return {};
  std::optional<size_t> avoid;
  for (size_t i = 0; i < all.size() && !avoid; ++i)
    if (!all[i].empty() && all[i][0] == first) avoid = i;
  if (!avoid) avoid = stored(groups::LAST[group_kind]);
  const size_t r = next_index(clock_value(), all.size(), avoid);
  groups::LAST[group_kind] = r + 1;
  return {all[r].begin(), all[r].end()};
}

std::optional<std::string> pick_placeholder(uint8_t kind, bool english) {
  const auto entries = list(kind, english);
  if (entries.empty()) return std::nullopt;
  const size_t i = next_index(clock_value(), entries.size(), std::nullopt);
  LAST[kind] = i + 1;
  return i18n::trf("cap.example_placeholder", {{"e", entries[i]}});
}

std::array<std::string, 3> group_placeholders(bool english) {
  const auto music = group_list(MUSIC, english);
  const size_t b = next_index(clock_value(), music.size(), std::nullopt);
  groups::LAST[MUSIC] = b + 1;
  const auto decision = group_list(DECISION, english);
  const size_t d = next_index(clock_value(), decision.size(), std::nullopt);
  groups::LAST[DECISION] = d + 1;
  return {i18n::trf("cap.example_placeholder", {{"e", music[b][0]}}),
          i18n::trf("cap.example_placeholder", {{"e", decision[d][1]}}),
          std::string(decision[d][2])};
}

}  // namespace vestral_desktop::app::examples
