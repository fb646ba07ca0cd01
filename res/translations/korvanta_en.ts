<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ja_JP">
<context>
    <name>kv::BlockFile</name>
    <message>
        <source>ファイルが開けませんでした。ファイルリストを絶対パスで記述してみてください。
あるいは、出力フォルダや作業フォルダの設定などを確認してください。</source>
        <translation>Could not open the file. Try absolute paths in the file list,
or check the settings of the output and working folders.</translation>
    </message>
    <message>
        <source>データが大きすぎます。</source>
        <translation>The data is too large.</translation>
    </message>
</context>
<context>
    <name>kv::CAboutDlg</name>
    <message>
        <source>バージョン情報 Korvanta</source>
        <translation>About Korvanta</translation>
    </message>
    <message>
        <source>MIDIモニター＆割り当て変更ツール</source>
        <translation>MIDI monitor and remapper</translation>
    </message>
</context>
<context>
    <name>kv::CAssignDlg</name>
    <message>
        <source>マッピング</source>
        <translation>Mapping</translation>
    </message>
    <message>
        <source>遅延</source>
        <translation>Delay</translation>
    </message>
    <message>
        <source>追加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>クリア</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>ベロシティ０をnote offとして扱う</source>
        <translation>Treat velocity 0 as note off</translation>
    </message>
    <message>
        <source>チャネル変換</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source>スケール変換</source>
        <translation>Scales</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>読込</source>
        <translation>Load</translation>
    </message>
    <message>
        <source>IN メッセージ</source>
        <translation>IN message</translation>
    </message>
    <message>
        <source>IN チャネル</source>
        <translation>IN channel</translation>
    </message>
    <message>
        <source>IN 値</source>
        <translation>IN value</translation>
    </message>
    <message>
        <source>OUT メッセージ</source>
        <translation>OUT message</translation>
    </message>
    <message>
        <source>OUT チャネル</source>
        <translation>OUT channel</translation>
    </message>
    <message>
        <source>OUT 値</source>
        <translation>OUT value</translation>
    </message>
    <message>
        <source>マッピングは256件までです。</source>
        <translation>A mapping holds at most 256 entries.</translation>
    </message>
</context>
<context>
    <name>kv::CChanelConvDlg</name>
    <message>
        <source>チャネル変換</source>
        <translation>Channel conversion</translation>
    </message>
</context>
<context>
    <name>kv::CKorvantaDlg</name>
    <message>
        <source>バージョン情報 Korvanta(&amp;A)...</source>
        <translation>&amp;About Korvanta...</translation>
    </message>
    <message>
        <source>Korvantaモニター＆割り当て変更ツール</source>
        <translation>Korvanta MIDI monitor and remapper</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>マッピング</source>
        <translation>Mapping</translation>
    </message>
    <message>
        <source>クリア</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>最新の行を追う(&amp;F)</source>
        <translation>&amp;Follow the newest line</translation>
    </message>
    <message>
        <source>タイミングクロック (F8) を隠す(&amp;T)</source>
        <translation>Hide &amp;timing clock (F8)</translation>
    </message>
    <message>
        <source>アクティブセンシング (FE) を隠す(&amp;E)</source>
        <translation>Hide active s&amp;ensing (FE)</translation>
    </message>
    <message>
        <source>その他のリアルタイム (F9-FF) を隠す(&amp;R)</source>
        <translation>Hide other &amp;real-time (F9-FF)</translation>
    </message>
    <message>
        <source>非表示: %1 行</source>
        <translation>Hidden lines: %1</translation>
    </message>
    <message>
        <source>時刻を表示(&amp;I)</source>
        <translation>Show t&amp;ime</translation>
    </message>
</context>
<context>
    <name>kv::CScaleDlg</name>
    <message>
        <source>スケール変換</source>
        <translation>Scale conversion</translation>
    </message>
    <message>
        <source>チャネル</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>スケール</source>
        <translation>Scale</translation>
    </message>
    <message>
        <source>沖縄音階</source>
        <translation>Okinawa scale</translation>
    </message>
    <message>
        <source>よな抜き音階</source>
        <translation>Yonanuki scale</translation>
    </message>
    <message>
        <source>逆転</source>
        <translation>Reversed notes</translation>
    </message>
</context>
<context>
    <name>kv::CSimulatorDlg</name>
    <message>
        <source>入力シミュレーター</source>
        <translation>Input simulator</translation>
    </message>
    <message>
        <source>出力</source>
        <translation>Send</translation>
    </message>
</context>
<context>
    <name>kv::HeadlessRunner</name>
    <message>
        <source>MIDI入力デバイスが切断されました: %1</source>
        <translation>MIDI input device disconnected: %1</translation>
    </message>
    <message>
        <source>MIDI出力デバイスが切断されました: %1</source>
        <translation>MIDI output device disconnected: %1</translation>
    </message>
    <message>
        <source>MIDI入力デバイスが接続されました: %1</source>
        <translation>MIDI input device connected: %1</translation>
    </message>
    <message>
        <source>MIDI出力デバイスが接続されました: %1</source>
        <translation>MIDI output device connected: %1</translation>
    </message>
</context>
<context>
    <name>kv::MappingFile</name>
    <message>
        <source>マッピングファイルを読み込めませんでした。</source>
        <translation>Could not read the mapping file.</translation>
    </message>
    <message>
        <source>マッピングファイルを保存できませんでした。</source>
        <translation>Could not save the mapping file.</translation>
    </message>
</context>
<context>
    <name>kv::MonitorListView</name>
    <message>
        <source>コピー(&amp;C)</source>
        <translation>&amp;Copy</translation>
    </message>
    <message>
        <source>すべて選択(&amp;A)</source>
        <translation>Select &amp;all</translation>
    </message>
    <message>
        <source>ファイルに保存(&amp;S)...</source>
        <translation>&amp;Save to file...</translation>
    </message>
    <message>
        <source>モニターの行を保存できませんでした。
%1
%2</source>
        <translation>Could not save the monitor lines.
%1
%2</translation>
    </message>
</context>
<context>
    <name>kv::PortChoice</name>
    <message>
        <source>入力シミュレーター</source>
        <translation>Input simulator</translation>
    </message>
    <message>
        <source>(未接続) </source>
        <translation>(not connected) </translation>
    </message>
</context>
<context>
    <name>kv::RoutingSession</name>
    <message>
        <source>MIDI出力デバイスが使用できません！</source>
        <translation>The MIDI output device is not available.</translation>
    </message>
    <message>
        <source>MIDI入力デバイスが開けません！</source>
        <translation>Could not open the MIDI input device.</translation>
    </message>
    <message>
        <source>MIDI出力デバイスが開けません！</source>
        <translation>Could not open the MIDI output device.</translation>
    </message>
    <message>
        <source>ほかのプログラムが使用中です。</source>
        <translation>Another program is using it.</translation>
    </message>
</context>
</TS>
