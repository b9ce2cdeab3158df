<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>FrameMeaning</name>
    <message numerus="yes">
        <source>%n values</source>
        <translation>
            <numerusform>%n value</numerusform>
            <numerusform>%n values</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n frames missed</source>
        <translation>
            <numerusform>%n frame missed</numerusform>
            <numerusform>%n frames missed</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>app::TrafficWindow</name>
    <message numerus="yes">
        <source>last complete polling cycle %1, %n s ago</source>
        <translation>
            <numerusform>last complete polling cycle %1, %n s ago</numerusform>
            <numerusform>last complete polling cycle %1, %n s ago</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>explorer::ExplorerWindow</name>
    <message numerus="yes">
        <source>%n row(s) loaded from %1.</source>
        <translation>
            <numerusform>%n row loaded from %1.</numerusform>
            <numerusform>%n rows loaded from %1.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>explorer::ScanDialog</name>
    <message numerus="yes">
        <source>Stopped after %n unit(s): %1 found.</source>
        <translation>
            <numerusform>Stopped after %n unit: %1 found.</numerusform>
            <numerusform>Stopped after %n units: %1 found.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Finished: %n unit(s) found in %1 s.</source>
        <translation>
            <numerusform>Finished: %n unit found in %1 s.</numerusform>
            <numerusform>Finished: %n units found in %1 s.</numerusform>
        </translation>
    </message>
</context>
</TS>
