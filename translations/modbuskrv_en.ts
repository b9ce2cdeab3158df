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
</TS>
